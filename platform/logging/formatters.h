#ifndef PLATFORM_LOGGING_FORMATTERS_H_
#define PLATFORM_LOGGING_FORMATTERS_H_

#include <functional>
#include <string>

#include "platform/logging/encoder.h"
#include "platform/logging/level.h"

namespace platform::logging {

// How an encoder writes the level, time and caller of an entry, and the
// values of time fields. In a line, an empty function means "do not write
// it", and so does an empty result; a time field without its function is
// written as integer nanoseconds.
using LevelFormatter = std::function<std::string(Level)>;
using TimeFormatter = std::function<std::string(Time)>;
using CallerFormatter = std::function<std::string(const Caller&)>;

// "DEBUG", "INFO", ... "FATAL"; "UNKNOWN" outside that range.
std::string CapitalLevelFormatter(Level level);

// `t` in the process's local zone (TZ, else the system setting) as
// "2024-03-05T14:07:09.123+0800": milliseconds cut, not rounded; the zone is
// "Z" at offset zero, else a sign and hhmm with no colon.
std::string ISO8601Time(Time t);

// The last directory and the file name with the line: "log/log.cc:42".
std::string ShortCallerFormatter(const Caller& caller);

}  // namespace platform::logging

#endif  // PLATFORM_LOGGING_FORMATTERS_H_

#ifndef PLATFORM_LOGGING_FORMATTERS_H_
#define PLATFORM_LOGGING_FORMATTERS_H_

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "platform/logging/encoder.h"
#include "platform/logging/level.h"

namespace platform::logging {

// How an encoder writes the level, time, caller and logger name of an entry,
// and the values of time and duration fields. In a line, an empty function
// means "do not write it" (name: write it as is), and so does an empty
// result; a field without its function is written as integer nanoseconds.
using LevelFormatter = std::function<std::string(Level)>;
using TimeFormatter = std::function<std::string(Time)>;
using DurationFormatter = std::function<std::string(std::chrono::nanoseconds)>;
using CallerFormatter = std::function<std::string(const Caller&)>;
using NameFormatter = std::function<std::string(std::string_view)>;

// "DEBUG", "INFO", ... "FATAL"; "UNKNOWN" outside that range.
std::string CapitalLevelFormatter(Level level);

// `t` in the process's local zone (TZ, else the system setting) as
// "2024-03-05T14:07:09.123+0800": milliseconds cut, not rounded; the zone is
// "Z" at offset zero, else a sign and hhmm with no colon.
std::string ISO8601Time(Time t);

// The text form of a duration: "0s", "750ns", "1.5µs", "12ms", "1m30s",
// "2h0m0.25s"; negative durations get a leading "-".
std::string StringDurationFormatter(std::chrono::nanoseconds d);

// The last directory and the file name with the line: "log/log.cc:42".
std::string ShortCallerFormatter(const Caller& caller);

}  // namespace platform::logging

#endif  // PLATFORM_LOGGING_FORMATTERS_H_

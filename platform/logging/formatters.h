#ifndef PLATFORM_LOGGING_FORMATTERS_H_
#define PLATFORM_LOGGING_FORMATTERS_H_

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "platform/logging/entry.h"
#include "platform/logging/level.h"

namespace platform::logging {

// How an encoder writes the level, time, duration, caller and logger name of
// an entry. An empty function means "do not write it" (name: write it as is);
// an empty result means nothing is written either.
using LevelFormatter = std::function<std::string(Level)>;
using TimeFormatter = std::function<std::string(Time)>;
using DurationFormatter = std::function<std::string(std::chrono::nanoseconds)>;
using CallerFormatter = std::function<std::string(const Caller&)>;
using NameFormatter = std::function<std::string(std::string_view)>;

// "DEBUG", "INFO", ...
std::string CapitalLevelFormatter(Level level);

// The text form of a duration: "0s", "750ns", "1.5µs", "12ms", "1m30s",
// "2h0m0.25s"; negative durations get a leading "-".
std::string StringDurationFormatter(std::chrono::nanoseconds d);

// The last directory and the file name with the line: "log/log.cc:42".
std::string ShortCallerFormatter(const Caller& caller);

}  // namespace platform::logging

#endif  // PLATFORM_LOGGING_FORMATTERS_H_

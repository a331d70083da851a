#ifndef PLATFORM_LOGGING_CONFIG_H_
#define PLATFORM_LOGGING_CONFIG_H_

#include <functional>
#include <memory>
#include <string>

#include "platform/base/error.h"
#include "platform/logging/encoder.h"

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

class Logger;

// What an encoder writes and how: an element with an empty key is left out,
// and the formatters decide how level, time and caller look. Lines end in
// "\n". Encoder factories receive it by value.
struct EncoderConfig {
  std::string message_key;
  std::string level_key;
  std::string time_key;
  std::string name_key;
  std::string caller_key;
  std::string function_key;
  std::string stacktrace_key;
  LevelFormatter encode_level;
  TimeFormatter encode_time;
  CallerFormatter encode_caller;
  std::string console_separator;  // a tab when empty
};

// Everything needed to build a logger: the minimum level, whether entries
// carry their call site, and the encoder by its registered name with its
// configuration. Lines and the logger's own failure reports go to standard
// error.
struct Config {
  Level min_level = Level::kInfo;
  bool disable_caller = false;
  std::string encoding;
  EncoderConfig encoder_config;

  // Fails when no encoder is registered under `encoding` or its factory
  // fails.
  Error Build(std::shared_ptr<Logger>* logger) const;
};

// Makes an encoder from a configuration, which it receives by value.
using EncoderFactory = std::function<Error(EncoderConfig config, std::unique_ptr<Encoder>* out)>;

// Makes `factory` known under `name`, the value of a logger configuration's
// encoding. "console" is known from the start. Errors: an empty name, a name
// already taken. Meant for start-up, before any thread that logs exists.
Error RegisterEncoder(const std::string& name, EncoderFactory factory);

// The encoder registered under `name`, made from `config`.
Error NewEncoder(const std::string& name, EncoderConfig config, std::unique_ptr<Encoder>* out);

// The encoder preset for development: keys "T" "L" "N" "C" "M" "S" (no
// function key), capital level names, ISO 8601 times with milliseconds, short
// callers, no separator given.
EncoderConfig NewDevelopmentEncoderConfig();

// The logger preset for development: every level, callers on, encoding
// "console" with NewDevelopmentEncoderConfig().
Config NewDevelopmentConfig();

}  // namespace platform::logging

#endif  // PLATFORM_LOGGING_CONFIG_H_

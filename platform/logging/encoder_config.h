#ifndef PLATFORM_LOGGING_ENCODER_CONFIG_H_
#define PLATFORM_LOGGING_ENCODER_CONFIG_H_

#include <string>

#include "platform/logging/formatters.h"

namespace platform::logging {

// What an encoder writes and how: an element with an empty key is left out,
// and the formatters decide how level, time, caller and name look.
// Encoder factories receive it by value.
struct EncoderConfig {
  std::string message_key;
  std::string level_key;
  std::string time_key;
  std::string name_key;
  std::string caller_key;
  std::string function_key;
  std::string stacktrace_key;
  bool skip_line_ending = false;
  std::string line_ending;  // "\n" when empty
  LevelFormatter encode_level;
  TimeFormatter encode_time;
  DurationFormatter encode_duration;
  CallerFormatter encode_caller;
  NameFormatter encode_name;
  std::string console_separator;  // a tab when empty
};

// The preset for development: keys "T" "L" "N" "C" "M" "S" (no function key),
// "\n" line endings, capital level names, ISO 8601 times with milliseconds,
// text durations, short callers, names in full, no separator given.
EncoderConfig NewDevelopmentEncoderConfig();

}  // namespace platform::logging

#endif  // PLATFORM_LOGGING_ENCODER_CONFIG_H_

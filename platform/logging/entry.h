#ifndef PLATFORM_LOGGING_ENTRY_H_
#define PLATFORM_LOGGING_ENTRY_H_

#include <chrono>
#include <string>

#include "platform/logging/level.h"

namespace platform::logging {

using Time = std::chrono::system_clock::time_point;

// Where a log call was made, when the logger captures callers; `defined` is
// false otherwise and the other members are then meaningless.
struct Caller {
  bool defined = false;
  std::string file;
  int line = 0;
  std::string function;
};

// One log call as the encoders see it: everything except the structured
// fields, which travel beside it.
struct Entry {
  Level level = Level::kInfo;
  Time time;
  std::string logger_name;
  std::string message;
  Caller caller;
  std::string stack;  // empty when the entry carries no stack
};

}  // namespace platform::logging

#endif  // PLATFORM_LOGGING_ENTRY_H_

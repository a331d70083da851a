#ifndef PLATFORM_LOGGING_LEVEL_H_
#define PLATFORM_LOGGING_LEVEL_H_

#include <cstdint>
#include <string_view>

namespace platform::logging {

// The importance of a log entry, a signed 8-bit number; a logger drops entries
// below its minimum level. Higher numbers are more severe.
enum class Level : int8_t {
  kDebug = -1,
  kInfo = 0,
  kWarn = 1,
  kError = 2,
  kDPanic = 3,
  kPanic = 4,
  kFatal = 5,
};

// "DEBUG", "INFO", ... "FATAL"; "UNKNOWN" outside the range.
std::string_view CapitalLevelName(Level level);

}  // namespace platform::logging

#endif  // PLATFORM_LOGGING_LEVEL_H_

#ifndef PLATFORM_LOGGING_LEVEL_H_
#define PLATFORM_LOGGING_LEVEL_H_

#include <cstdint>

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

// Tables indexed by level have one slot for each of debug..fatal.
inline constexpr int kLevelCount = 7;

// The slot of `level` in such a table, or -1 for a number outside debug..fatal.
constexpr int LevelIndex(Level level) {
  return level >= Level::kDebug && level <= Level::kFatal
             ? static_cast<int>(level) - static_cast<int>(Level::kDebug)
             : -1;
}

}  // namespace platform::logging

#endif  // PLATFORM_LOGGING_LEVEL_H_

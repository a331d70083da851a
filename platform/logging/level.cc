#include "platform/logging/level.h"

namespace platform::logging {

namespace {

constexpr std::string_view kCapitalNames[] = {"DEBUG",  "INFO",  "WARN", "ERROR",
                                              "DPANIC", "PANIC", "FATAL"};

int Index(Level level) { return static_cast<int>(level) - static_cast<int>(Level::kDebug); }

bool Known(Level level) { return level >= Level::kDebug && level <= Level::kFatal; }

}  // namespace

std::string_view CapitalLevelName(Level level) {
  return Known(level) ? kCapitalNames[Index(level)] : std::string_view("UNKNOWN");
}

}  // namespace platform::logging

#include "platform/logging/encoder.h"

#include <stdio.h>
#include <time.h>

namespace platform::logging {

std::string CapitalLevelFormatter(Level level) {
  static constexpr const char* kNames[kLevelCount] = {"DEBUG",  "INFO",  "WARN", "ERROR",
                                                      "DPANIC", "PANIC", "FATAL"};
  const int i = LevelIndex(level);
  return i < 0 ? "UNKNOWN" : kNames[i];
}

std::string ISO8601Time(Time t) {
  using namespace std::chrono;
  // Floor, not truncation toward zero, so that times before the epoch still
  // get a millisecond part in 0..999 that belongs to the right second.
  const auto whole = floor<seconds>(t);
  const int millis = static_cast<int>(duration_cast<milliseconds>(t - whole).count());
  const time_t secs = static_cast<time_t>(whole.time_since_epoch().count());
  struct tm tm;
  localtime_r(&secs, &tm);

  char buf[64];
  int n = snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", tm.tm_year + 1900,
                   tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
  const long offset = tm.tm_gmtoff < 0 ? -tm.tm_gmtoff : tm.tm_gmtoff;
  if (offset == 0) return std::string(buf) + "Z";
  snprintf(buf + n, sizeof buf - n, "%c%02ld%02ld", tm.tm_gmtoff < 0 ? '-' : '+', offset / 3600,
           offset % 3600 / 60);
  return buf;
}

std::string ShortCallerFormatter(const Caller& caller) {
  std::string_view file = caller.file;
  // Without a slash before the last one, npos + 1 is 0 and the path stays whole.
  if (size_t last = file.rfind('/'); last != std::string_view::npos && last > 0) {
    file.remove_prefix(file.rfind('/', last - 1) + 1);
  }
  return std::string(file) + ":" + std::to_string(caller.line);
}

}  // namespace platform::logging

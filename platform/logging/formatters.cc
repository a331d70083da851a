#include "platform/logging/formatters.h"

#include <cstdint>

namespace platform::logging {

namespace {

// `v / unit` with the remainder as decimal fraction, trailing zeros dropped.
std::string Fraction(uint64_t v, uint64_t unit) {
  std::string out = std::to_string(v / unit);
  uint64_t rest = v % unit;
  if (rest == 0) return out;
  out.push_back('.');
  for (uint64_t digit = unit / 10; digit > 0 && rest > 0; digit /= 10) {
    out.push_back(static_cast<char>('0' + rest / digit));
    rest %= digit;
  }
  return out;
}

}  // namespace

std::string CapitalLevelFormatter(Level level) { return std::string(CapitalLevelName(level)); }

std::string StringDurationFormatter(std::chrono::nanoseconds d) {
  const int64_t n = d.count();
  if (n == 0) return "0s";
  // Negate in unsigned arithmetic so that the most negative value works too.
  const uint64_t u = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  std::string out = n < 0 ? "-" : "";
  constexpr uint64_t kMicro = 1000, kMilli = 1000 * kMicro, kSecond = 1000 * kMilli;
  constexpr uint64_t kMinute = 60 * kSecond, kHour = 60 * kMinute;
  if (u < kMicro) return out + std::to_string(u) + "ns";
  if (u < kMilli) return out + Fraction(u, kMicro) + "\u00b5s";
  if (u < kSecond) return out + Fraction(u, kMilli) + "ms";
  if (u >= kHour) out += std::to_string(u / kHour) + "h";
  if (u >= kMinute) out += std::to_string(u % kHour / kMinute) + "m";
  return out + Fraction(u % kMinute, kSecond) + "s";
}

std::string ShortCallerFormatter(const Caller& caller) {
  if (!caller.defined) return "undefined";
  std::string_view file = caller.file;
  size_t last = file.rfind('/');
  if (last != std::string_view::npos && last > 0) {
    size_t before = file.rfind('/', last - 1);
    if (before != std::string_view::npos) file.remove_prefix(before + 1);
  }
  return std::string(file) + ":" + std::to_string(caller.line);
}

}  // namespace platform::logging

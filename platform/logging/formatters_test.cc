#include "platform/logging/formatters.h"

#include <gtest/gtest.h>

namespace platform::logging {
namespace {

using std::chrono::nanoseconds;

TEST(StringDurationFormatterTest, Table) {
  struct {
    int64_t nanos;
    const char* want;
  } cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {999, "999ns"},
      {1500, "1.5\u00b5s"},
      {12000000, "12ms"},
      {1234567, "1.234567ms"},
      {1000000000, "1s"},
      {90000000000, "1m30s"},
      {7200250000000, "2h0m0.25s"},
      {-1500000, "-1.5ms"},
      {INT64_MIN, "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StringDurationFormatter(nanoseconds(c.nanos)), c.want) << c.nanos;
  }
}

TEST(ShortCallerFormatterTest, KeepsLastDirectory) {
  struct {
    const char* file;
    const char* want;
  } cases[] = {
      {"/work/main/common/log/log.cc", "log/log.cc:7"},
      {"log.cc", "log.cc:7"},
      {"/log.cc", "/log.cc:7"},
  };
  for (const auto& c : cases) {
    Caller caller{true, c.file, 7, "f"};
    EXPECT_EQ(ShortCallerFormatter(caller), c.want);
  }
  EXPECT_EQ(ShortCallerFormatter(Caller{}), "undefined");
}

TEST(LevelTest, NumbersAndNames) {
  static_assert(sizeof(Level) == 1 && std::is_signed_v<std::underlying_type_t<Level>>);
  struct {
    Level level;
    int number;
    const char* capital;
  } cases[] = {
      {Level::kDebug, -1, "DEBUG"}, {Level::kInfo, 0, "INFO"},     {Level::kWarn, 1, "WARN"},
      {Level::kError, 2, "ERROR"},  {Level::kDPanic, 3, "DPANIC"}, {Level::kPanic, 4, "PANIC"},
      {Level::kFatal, 5, "FATAL"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<int>(c.level), c.number);
    EXPECT_EQ(CapitalLevelFormatter(c.level), c.capital);
  }
  EXPECT_EQ(CapitalLevelFormatter(static_cast<Level>(-2)), "UNKNOWN");
  EXPECT_EQ(CapitalLevelFormatter(static_cast<Level>(6)), "UNKNOWN");
}

}  // namespace
}  // namespace platform::logging

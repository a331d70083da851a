#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include "platform/logging/config.h"

namespace platform::logging {
namespace {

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

// The moment y-m-d h:m:s UTC plus `nanos`.
Time Utc(int y, int mo, int d, int h, int mi, int s, int64_t nanos) {
  struct tm tm = {};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return Time(std::chrono::seconds(timegm(&tm))) +
         std::chrono::duration_cast<Time::duration>(std::chrono::nanoseconds(nanos));
}

struct TimeCase {
  const char* tz;
  Time time;
  const char* want;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const TimeCase& c, std::ostream* os) { *os << c.want; }

class ISO8601TimeTest : public ::testing::TestWithParam<TimeCase> {
 protected:
  void SetUp() override {
    const char* old = getenv("TZ");
    had_tz_ = old != nullptr;
    if (had_tz_) old_tz_ = old;
    setenv("TZ", GetParam().tz, 1);
    tzset();
  }
  void TearDown() override {
    if (had_tz_) {
      setenv("TZ", old_tz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool had_tz_ = false;
  std::string old_tz_;
};

TEST_P(ISO8601TimeTest, Formats) { EXPECT_EQ(ISO8601Time(GetParam().time), GetParam().want); }

INSTANTIATE_TEST_SUITE_P(
    Zones, ISO8601TimeTest,
    ::testing::Values(
        TimeCase{"UTC0", Utc(2024, 3, 5, 14, 7, 9, 123456789), "2024-03-05T14:07:09.123Z"},
        // Cut, not rounded: neither up to the next second nor to .346.
        TimeCase{"UTC0", Utc(2024, 3, 5, 14, 7, 9, 999900000), "2024-03-05T14:07:09.999Z"},
        TimeCase{"UTC0", Utc(2024, 3, 5, 14, 7, 12, 345900000), "2024-03-05T14:07:12.345Z"},
        TimeCase{"UTC0", Utc(2024, 1, 1, 0, 0, 0, 0), "2024-01-01T00:00:00.000Z"},
        // Half an hour east; the local date moves past midnight.
        TimeCase{"IST-5:30", Utc(2024, 3, 5, 20, 0, 1, 5000000), "2024-03-06T01:30:01.005+0530"},
        TimeCase{"CST-8", Utc(2024, 3, 5, 6, 7, 9, 123000000), "2024-03-05T14:07:09.123+0800"},
        TimeCase{"EST5", Utc(2024, 3, 5, 2, 0, 0, 0), "2024-03-04T21:00:00.000-0500"},
        TimeCase{"NST3:30", Utc(2024, 3, 5, 12, 0, 0, 0), "2024-03-05T08:30:00.000-0330"},
        // Before the epoch the fraction still counts up from the second.
        TimeCase{"UTC0", Utc(1970, 1, 1, 0, 0, 0, -500000000), "1969-12-31T23:59:59.500Z"}));

}  // namespace
}  // namespace platform::logging

#include "common/command/command.h"

#include <chrono>

#include "gtest/gtest.h"

namespace common::command {
namespace {

using namespace std::chrono_literals;
using platform::Context;

// Where the test clock stands when Run sets its deadline.
Context::Clock::time_point clockAt;
Context::Clock::time_point testClock() { return clockAt; }

// Run arms 600 s from its entry: with the clock set back by 600 s less a
// little, the deadline lands just ahead and kills the command; set back a
// little more, it has passed before the child starts.
TEST(RunTest, ArmsSixHundredSeconds) {
  static_assert(kRunTimeout == 600s);
  struct Case {
    std::chrono::milliseconds ahead;  // where 600 s after entry lands from now
    const char* want;
  };
  const Case cases[] = {
      {300ms, "signal: killed"},
      {-50ms, "context deadline exceeded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    clockAt = Context::Clock::now() - kRunTimeout + c.ahead;
    platform::SetClockForTest(&testClock);
    auto start = Context::Clock::now();
    EXPECT_EQ(command::Run("sleep 1").text(), c.want);
    EXPECT_LT(Context::Clock::now() - start, 900ms);
    platform::SetClockForTest(nullptr);
  }
}

TEST(RunTest, ReturnsTheRunsResult) {
  EXPECT_TRUE(command::Run("true").ok());
  EXPECT_EQ(command::Run("exit 3").text(), "exit status 3");
}

TEST(RunWithContextTest, ContextAloneBoundsTheRun) {
  auto [canceled, cancel] = platform::WithCancel();
  cancel();
  EXPECT_EQ(RunWithContext("true", canceled).text(), "context canceled");
  auto [passed, cancel_passed] = platform::WithTimeout(-1ms);
  EXPECT_EQ(RunWithContext("true", passed).text(), "context deadline exceeded");
  cancel_passed();
  EXPECT_EQ(RunWithContext("sleep 0.1; exit 5", Context::Background()).text(), "exit status 5");
}

}  // namespace
}  // namespace common::command

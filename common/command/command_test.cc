#include "common/command/command.h"

#include <chrono>
#include <string>

#include "gtest/gtest.h"
#include "platform/base/testing/own_output.h"

namespace common::command {
namespace {

// Children left behind never hold ctest's output.
const bool kOwnOutput = platform::testing::OwnOutput::Install();

using namespace std::chrono_literals;
using platform::Context;

// How far the test clock runs behind the monotonic one.
Context::Clock::duration clockBehind;
Context::Clock::time_point testClock() { return Context::Clock::now() - clockBehind; }

// Run arms 600 s from its entry: with the clock set back by 600 s less a
// second, the deadline lands a second after entry and kills a command that
// would run far longer (so the time-out is over 599 s); set back by 600 s
// and a little more, it has passed before the child starts (so it is at
// most 600 s). Neither depends on how fast the machine is, within a second.
TEST(RunTest, ArmsSixHundredSeconds) {
  static_assert(kRunTimeout == 600s);
  struct Case {
    std::chrono::milliseconds ahead;  // where 600 s after entry lands from entry
    const char* want;
  };
  const Case cases[] = {
      {1000ms, "signal: killed"},
      {-50ms, "context deadline exceeded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    clockBehind = kRunTimeout - c.ahead;
    platform::SetClockForTest(&testClock);
    EXPECT_EQ(command::Run("sleep 1000").text(), c.want);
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

TEST(RunWithContextTest, TakesTheStreamsAsked) {
  std::string out, tail;
  EXPECT_EQ(
      RunWithContext("echo out; echo err >&2; exit 4", Context::Background(), {&out, &tail}).text(),
      "exit status 4");
  EXPECT_EQ(out, "out\n");
  EXPECT_EQ(tail, "err\n");
}

}  // namespace
}  // namespace common::command

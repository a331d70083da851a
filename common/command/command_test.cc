#include "common/command/command.h"

#include <chrono>
#include <string>

#include "gtest/gtest.h"

namespace common::command {
namespace {

using namespace std::chrono_literals;
using platform::Context;

TEST(RunTest, ResultOfTheCommand) {
  struct Case {
    const char* command;
    const char* want;  // nullptr: no error
  };
  const Case cases[] = {
      {"true", nullptr},
      {"", nullptr},
      {"exit 3", "exit status 3"},
      {"kill -TERM $$", "signal: terminated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    platform::Error err = command::Run(c.command);
    if (c.want == nullptr) {
      EXPECT_TRUE(err.ok()) << err.text();
    } else {
      EXPECT_EQ(err.text(), c.want);
    }
  }
  static_assert(kRunTimeout == 600s);
}

TEST(RunWithContextTest, ContextBoundsTheRun) {
  struct Case {
    const char* name;
    std::chrono::milliseconds timeout;  // negative: already passed
    bool cancel_first;
    const char* command;
    const char* want;
  };
  const Case cases[] = {
      {"no limit of its own", 1h, false, "exit 5", "exit status 5"},
      {"deadline while running", 200ms, false, "sleep 5", "signal: killed"},
      {"deadline already passed", -1ms, false, "true", "context deadline exceeded"},
      {"already canceled", 1h, true, "true", "context canceled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [ctx, cancel] = platform::WithTimeout(Context::Background(), c.timeout);
    if (c.cancel_first) cancel();
    EXPECT_EQ(RunWithContext(c.command, ctx).text(), c.want);
    cancel();
  }
  EXPECT_TRUE(RunWithContext("true", Context::Background()).ok());
}

}  // namespace
}  // namespace common::command

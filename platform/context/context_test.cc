#include "platform/context/context.h"

#include <poll.h>

#include <chrono>

#include "gtest/gtest.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

bool Readable(int fd, int timeout_ms = 0) {
  struct pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, timeout_ms) == 1 && (p.revents & POLLIN);
}

TEST(ContextTest, RootIsNeverDone) {
  Context root = Context::Background();
  EXPECT_FALSE(root.CanBeDone());
  EXPECT_TRUE(root.Err().ok());
  EXPECT_EQ(root.DoneFd(), -1);
}

// Which of deadline and cancel comes first decides the reason for good, and
// the done descriptor turns readable by itself, without anyone asking.
TEST(ContextTest, FirstEndDecidesReason) {
  struct Case {
    const char* name;
    std::chrono::milliseconds timeout;  // 0: no deadline
    bool cancel;
    const char* want;
  };
  const Case cases[] = {
      {"deadline already passed", -1ms, false, "context deadline exceeded"},
      {"cancel after a passed deadline", -1ms, true, "context deadline exceeded"},
      {"deadline passes while polling", 100ms, false, "context deadline exceeded"},
      {"cancel before the deadline", 1h, true, "context canceled"},
      {"cancel without a deadline", 0ms, true, "context canceled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [ctx, cancel] = c.timeout == 0ms ? WithCancel() : WithTimeout(c.timeout);
    EXPECT_TRUE(ctx.CanBeDone());
    if (c.cancel) cancel();
    EXPECT_TRUE(Readable(ctx.DoneFd(), 10000));
    EXPECT_EQ(ctx.Err().text(), c.want);
    cancel();
    Context copy = ctx;
    EXPECT_EQ(copy.Err().text(), c.want);
    EXPECT_TRUE(Readable(copy.DoneFd()));
  }
}

TEST(ContextTest, NotDoneBeforeItsEnd) {
  auto [ctx, cancel] = WithTimeout(1h);
  EXPECT_TRUE(ctx.Err().ok());
  EXPECT_FALSE(Readable(ctx.DoneFd(), 50));
  cancel();
}

TEST(ContextTest, CancelMakesTheDescriptorReadable) {
  // A poll that starts after the cancel sees it at once.
  auto [ctx, cancel] = WithCancel();
  EXPECT_FALSE(Readable(ctx.DoneFd(), 0));
  cancel();
  EXPECT_TRUE(Readable(ctx.DoneFd(), 0));
  EXPECT_EQ(ctx.Err().text(), "context canceled");
}

}  // namespace
}  // namespace platform

#include "platform/context/context.h"

#include <poll.h>

#include <chrono>
#include <thread>

#include "gtest/gtest.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using Clock = Context::Clock;

bool FdReadable(int fd) {
  struct pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

TEST(ContextTest, RootIsNeverDone) {
  Context root = Context::Background();
  EXPECT_FALSE(root.CanBeDone());
  EXPECT_FALSE(root.Done());
  EXPECT_TRUE(root.Err().ok());
  EXPECT_FALSE(root.Deadline().has_value());
  EXPECT_EQ(root.DoneFd(), -1);
  EXPECT_EQ(root.PollTimeout(), -1);
}

TEST(ContextTest, CancelEndsOnceWithCanceled) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  EXPECT_TRUE(ctx.CanBeDone());
  EXPECT_FALSE(ctx.Done());
  ASSERT_GE(ctx.DoneFd(), 0);
  EXPECT_FALSE(FdReadable(ctx.DoneFd()));
  EXPECT_EQ(ctx.PollTimeout(), -1);

  cancel();
  EXPECT_FALSE(ctx.Err().ok());
  EXPECT_EQ(ctx.Err().text(), "context canceled");
  EXPECT_TRUE(FdReadable(ctx.DoneFd()));
  Context copy = ctx;
  cancel();
  EXPECT_EQ(copy.Err().text(), "context canceled");
  EXPECT_TRUE(FdReadable(copy.DoneFd()));
}

// Which of deadline and cancel comes first decides the reason for good.
TEST(ContextTest, FirstEndDecidesReason) {
  struct Case {
    const char* name;
    Clock::duration deadline_from_now;
    bool cancel_before_deadline;
    const char* want;
  };
  const Case cases[] = {
      {"deadline already passed", -1s, false, "context deadline exceeded"},
      {"cancel after passed deadline", -1s, true, "context deadline exceeded"},
      {"deadline passes while waiting", 100ms, false, "context deadline exceeded"},
      {"cancel before deadline", 100ms, true, "context canceled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto deadline = Clock::now() + c.deadline_from_now;
    auto [ctx, cancel] = WithDeadline(Context::Background(), deadline);
    ASSERT_TRUE(ctx.Deadline().has_value());
    EXPECT_EQ(*ctx.Deadline(), deadline);
    if (c.cancel_before_deadline) cancel();
    std::this_thread::sleep_until(deadline + 10ms);
    EXPECT_EQ(ctx.Err().text(), c.want);
    EXPECT_TRUE(FdReadable(ctx.DoneFd()));
    cancel();
    EXPECT_EQ(ctx.Err().text(), c.want);
  }
}

TEST(ContextTest, PollTimeoutCountsDownToZero) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), 200ms);
  int ms = ctx.PollTimeout();
  EXPECT_GT(ms, 0);
  EXPECT_LE(ms, 200);
  auto [past, cancel_past] = WithTimeout(Context::Background(), -1ms);
  EXPECT_EQ(past.PollTimeout(), 0);
  cancel();
  cancel_past();
}

TEST(ContextTest, ParentEndsChildrenButNotTheOtherWay) {
  auto [parent, cancel_parent] = WithCancel(Context::Background());
  auto [child, cancel_child] = WithCancel(parent);
  auto [grandchild, cancel_grandchild] = WithCancel(child);
  auto [sibling, cancel_sibling] = WithCancel(parent);

  cancel_sibling();
  EXPECT_TRUE(sibling.Done());
  EXPECT_FALSE(parent.Done());
  EXPECT_FALSE(child.Done());

  cancel_parent();
  EXPECT_EQ(child.Err().text(), "context canceled");
  EXPECT_EQ(grandchild.Err().text(), "context canceled");
  EXPECT_TRUE(FdReadable(grandchild.DoneFd()));

  // Derived from a context that is already done: done from the start.
  auto [late, cancel_late] = WithTimeout(parent, 1h);
  EXPECT_EQ(late.Err().text(), "context canceled");
  cancel_child();
  cancel_grandchild();
  cancel_late();
}

TEST(ContextTest, ChildInheritsEarlierDeadline) {
  auto parent_deadline = Clock::now() - 1s;
  auto [parent, cancel_parent] = WithDeadline(Context::Background(), parent_deadline);
  auto [child, cancel_child] = WithTimeout(parent, 1h);
  ASSERT_TRUE(child.Deadline().has_value());
  EXPECT_EQ(*child.Deadline(), parent_deadline);
  EXPECT_EQ(child.Err().text(), "context deadline exceeded");
  cancel_child();
  cancel_parent();

  auto [later, cancel_later] = WithTimeout(Context::Background(), 1h);
  auto [earlier, cancel_earlier] = WithTimeout(later, 1min);
  EXPECT_LT(*earlier.Deadline(), *later.Deadline());
  cancel_earlier();
  EXPECT_FALSE(later.Done());
  cancel_later();
}

TEST(ContextTest, CancelFromAnotherThreadIsSeen) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::thread t([cancel = cancel] { cancel(); });
  struct pollfd p = {ctx.DoneFd(), POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 10000), 1);
  t.join();
  EXPECT_EQ(ctx.Err().text(), "context canceled");
}

}  // namespace
}  // namespace platform

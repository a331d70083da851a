#include "platform/context/wait.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "gtest/gtest.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// A pipe whose ends close with the test.
class Pipe {
 public:
  Pipe() { EXPECT_EQ(pipe2(fds_, O_CLOEXEC), 0); }
  ~Pipe() {
    close(fds_[0]);
    close(fds_[1]);
  }
  int reader() const { return fds_[0]; }
  void Write() { EXPECT_EQ(write(fds_[1], "x", 1), 1); }

 private:
  int fds_[2] = {-1, -1};
};

TEST(WaitReadableTest, ReadableFdEndsWait) {
  Pipe p;
  p.Write();
  bool readable = false;
  ASSERT_TRUE(WaitReadable(p.reader(), Context::Background(), &readable).ok());
  EXPECT_TRUE(readable);
}

TEST(WaitReadableTest, ReadableWinsOverDoneContext) {
  Pipe p;
  p.Write();
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  bool readable = false;
  ASSERT_TRUE(WaitReadable(p.reader(), ctx, &readable).ok());
  EXPECT_TRUE(readable);
}

TEST(WaitReadableTest, ContextEndsWait) {
  struct Case {
    const char* name;
    bool use_deadline;
    const char* want;
  };
  const Case cases[] = {
      {"deadline", true, "context deadline exceeded"},
      {"cancel from another thread", false, "context canceled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe p;
    auto [ctx, cancel] = c.use_deadline ? WithTimeout(Context::Background(), 100ms)
                                        : WithCancel(Context::Background());
    std::thread canceller;
    if (!c.use_deadline) {
      canceller = std::thread([cancel = cancel] {
        std::this_thread::sleep_for(50ms);
        cancel();
      });
    }
    bool readable = true;
    ASSERT_TRUE(WaitReadable(p.reader(), ctx, &readable).ok());
    EXPECT_FALSE(readable);
    EXPECT_EQ(ctx.Err().text(), c.want);
    if (canceller.joinable()) canceller.join();
    cancel();
  }
}

}  // namespace
}  // namespace platform

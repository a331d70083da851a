#include "common/log/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <functional>

#include "platform/logging/testing/stderr_capture.h"

namespace common::log {
namespace {

using platform::logging::testing::MaskTimes;
using platform::logging::testing::RunWithStderr;

struct LineCase {
  const char* name;
  std::function<void()> call;
  const char* want;  // with the time as "<T>"
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class LogLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(LogLineTest, WritesOneLine) {
  auto r = RunWithStderr(GetParam().call);
  ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.status;
  EXPECT_EQ(MaskTimes(r.err), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LogLineTest,
    ::testing::Values(
        LineCase{"InfoOneText", [] { Info("get param successed!"); },
                 "<T>\tget param successed!\n\x1b[0m"},
        LineCase{"InfoTwoTexts", [] { Info("a", "b"); }, "<T>\ta b\n\x1b[0m"},
        LineCase{"InfoTextAndNumber", [] { Info("exit", 127); }, "<T>\texit 127\n\x1b[0m"},
        LineCase{"InfoNothing", [] { Info(); }, "<T>\t\n\x1b[0m"},
        LineCase{"InfoTrailingLineFeed", [] { Info(std::string("done\n")); },
                 "<T>\tdone\n\n\x1b[0m"},
        LineCase{"InfoPercentUntouched", [] { Info("100%s"); }, "<T>\t100%s\n\x1b[0m"},
        LineCase{"FaultfNoOperands", [] { Faultf("100% sure %s"); },
                 "\x1b[31m<T>\t100% sure %s\n\x1b[0m"},
        LineCase{"FaultfOperands", [] { Faultf("%s:%s", std::string_view("step"), "why"); },
                 "\x1b[31m<T>\tstep:why\n\x1b[0m"},
        LineCase{"TwoLines",
                 [] {
                   Info("one");
                   Faultf("two");
                 },
                 "<T>\tone\n\x1b[0m\x1b[31m<T>\ttwo\n\x1b[0m"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LogTest, TimeIsLocal) {
  auto r = RunWithStderr([] {
    setenv("TZ", "IST-5:30", 1);
    tzset();
    Info("x");
  });
  EXPECT_NE(r.err.find("+0530\tx\n"), std::string::npos) << r.err;
}

TEST(LogTest, WriteFailureReturns) {
  // Standard error unusable: the line and the report are lost, but the
  // call returns and the program goes on.
  struct {
    const char* name;
    std::function<void()> break_stderr;
  } cases[] = {
      {"closed", [] { close(2); }},
      {"full", [] { dup2(open("/dev/full", O_WRONLY), 2); }},
      {"read-only", [] { dup2(open("/dev/null", O_RDONLY), 2); }},
  };
  for (const auto& c : cases) {
    auto r = RunWithStderr([&] {
      c.break_stderr();
      Info("lost");
      Faultf("lost");
      _exit(7);
    });
    EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 7) << c.name << " " << r.status;
    EXPECT_EQ(r.err, "") << c.name;
  }
}

TEST(LogTest, BrokenPipeKills) {
  auto r = RunWithStderr([] {
    int fds[2];
    if (pipe(fds) != 0) _exit(3);
    close(fds[0]);
    dup2(fds[1], 2);
    Info("nobody reads this");
    _exit(0);
  });
  EXPECT_TRUE(WIFSIGNALED(r.status) && WTERMSIG(r.status) == SIGPIPE) << r.status;
}

}  // namespace
}  // namespace common::log

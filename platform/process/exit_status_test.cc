#include "platform/process/exit_status.h"

#include "gtest/gtest.h"

namespace platform {
namespace {

TEST(ExitStatusTest, FromSiginfoAndText) {
  struct Case {
    int code;
    int status;
    const char* want;  // nullptr: no error
  };
  const Case cases[] = {
      {CLD_EXITED, 0, nullptr},
      {CLD_EXITED, 1, "exit status 1"},
      {CLD_EXITED, 255, "exit status 255"},
      {CLD_KILLED, SIGKILL, "signal: killed"},
      {CLD_KILLED, SIGTERM, "signal: terminated"},
      {CLD_KILLED, 40, "signal: signal 40"},
      {CLD_DUMPED, SIGSEGV, "signal: segmentation fault (core dumped)"},
      {CLD_DUMPED, SIGABRT, "signal: aborted (core dumped)"},
  };
  for (const Case& c : cases) {
    siginfo_t info = {};
    info.si_code = c.code;
    info.si_status = c.status;
    Error err = StatusError(ExitStatus::FromSiginfo(info));
    if (c.want == nullptr) {
      EXPECT_TRUE(err.ok()) << err.text();
    } else {
      EXPECT_FALSE(err.ok());
      EXPECT_EQ(err.text(), c.want);
    }
  }
}

}  // namespace
}  // namespace platform

#include "platform/process/reaper.h"

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "gtest/gtest.h"
#include "platform/base/file.h"
#include "platform/process/child.h"

namespace platform {
namespace {

int Subreaper() {
  int value = -1;
  EXPECT_EQ(prctl(PR_GET_CHILD_SUBREAPER, &value, 0, 0, 0), 0);
  return value;
}

sighandler_t SigchldHandler() {
  struct sigaction act;
  EXPECT_EQ(sigaction(SIGCHLD, nullptr, &act), 0);
  return act.sa_handler;
}

TEST(ReaperScopeTest, SetsAndRestoresProcessSettings) {
  ASSERT_EQ(Subreaper(), 0);
  signal(SIGCHLD, SIG_IGN);
  {
    ReaperScope scope;
    EXPECT_EQ(Subreaper(), 1);
    EXPECT_EQ(SigchldHandler(), SIG_DFL);
    // With SIGCHLD ignored, the system would have reaped this child itself.
    Child child;
    ASSERT_TRUE(child.Start("/bin/sh", {"sh", "-c", "exit 3"}).ok());
    ExitStatus status;
    ASSERT_TRUE(child.Wait(&status).ok());
    EXPECT_EQ(StatusError(status).text(), "exit status 3");
  }
  EXPECT_EQ(Subreaper(), 0);
  EXPECT_EQ(SigchldHandler(), SIG_IGN);
  signal(SIGCHLD, SIG_DFL);
}

pid_t ReadPid(const std::string& path) {
  std::string text;
  for (int i = 0; i < 1000 && !(ReadFile(path, &text).ok() && !text.empty() && text.back() == '\n');
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return static_cast<pid_t>(std::atoi(text.c_str()));
}

TEST(KillAndReapChildrenTest, TakesOrphansAlong) {
  char tmpl[] = "/tmp/reaper_test.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string pidfile = std::string(tmpl) + "/pid";
  {
    ReaperScope scope;
    Child child;
    ASSERT_TRUE(
        child.Start("/bin/sh", {"sh", "-c", "sleep 1000 & echo $! > " + pidfile + "; wait"}).ok());
    pid_t orphan = ReadPid(pidfile);
    ASSERT_GT(orphan, 0);
    EXPECT_EQ(child.Signal(SIGKILL), 0);
    ExitStatus status;
    ASSERT_TRUE(child.Wait(&status).ok());
    ASSERT_EQ(kill(orphan, 0), 0) << "the orphan should still run";

    KillAndReapChildren();
    if (kill(orphan, 0) == 0) {
      ADD_FAILURE() << "pid " << orphan << " survived";
      kill(orphan, SIGKILL);
    } else {
      EXPECT_EQ(errno, ESRCH);
    }
    // With nothing left it returns at once.
    KillAndReapChildren();
  }
  std::filesystem::remove_all(tmpl);
}

}  // namespace
}  // namespace platform

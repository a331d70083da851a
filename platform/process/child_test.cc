#include "platform/process/child.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "gtest/gtest.h"

namespace platform {
namespace {

using namespace std::string_literals;

class ChildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/child_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string MakeFile(const char* name, const std::string& content, mode_t mode) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path) << content;
    EXPECT_EQ(chmod(path.c_str(), mode), 0);
    return path;
  }

  std::string dir_;
};

TEST_F(ChildTest, RefusedStartCreatesNoChild) {
  const std::string marker = dir_ + "/marker";
  struct Case {
    std::string path;
    std::vector<std::string> argv;
    std::string want_reason;
  };
  const Case cases[] = {
      {dir_ + "/missing", {"x"}, "no such file or directory"},
      {MakeFile("plain", "#!/bin/sh\ntouch " + marker + "\n", 0644), {"x"}, "permission denied"},
      {MakeFile("garbage",
                "\x7f"
                "ELF garbage\n",
                0755),
       {"x"},
       "exec format error"},
      {dir_, {"x"}, "permission denied"},
      {"/bin/sh", {"sh", "-c", "touch " + marker + "\0x"s}, "invalid argument"},
      {"/bin/sh", {"sh\0"s, "-c", "touch " + marker}, "invalid argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Child child;
    Error err = child.Start(c.path, c.argv);
    EXPECT_EQ(err.text(), "fork/exec " + c.path + ": " + c.want_reason);
    EXPECT_EQ(child.pidfd(), -1);
    EXPECT_FALSE(std::filesystem::exists(marker));
  }
}

TEST_F(ChildTest, RunsAndReportsItsEnd) {
  struct Case {
    std::vector<std::string> argv;
    const char* want;  // nullptr: ended with status 0
  };
  const Case cases[] = {
      {{"sh", "-c", "exit 7"}, "exit status 7"},
      {{"sh", "-c", "exit 255"}, "exit status 255"},
      {{"sh", "-c", R"(test "$0" = sh && test "$1" = "a  b")", "sh", "a  b"}, nullptr},
      {{"sh", "-c", "kill -TERM $$"}, "signal: terminated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv[2]);
    Child child;
    ASSERT_TRUE(child.Start("/bin/sh", c.argv).ok());
    EXPECT_GT(child.pid(), 0);
    ExitStatus status;
    ASSERT_TRUE(child.Wait(&status).ok());
    Error err = StatusError(status);
    if (c.want == nullptr) {
      EXPECT_TRUE(err.ok()) << err.text();
    } else {
      EXPECT_EQ(err.text(), c.want);
    }
  }
}

TEST_F(ChildTest, SignalReachesOnlyTheLivingChild) {
  Child child;
  ASSERT_TRUE(child.Start("/bin/sleep", {"sleep", "5"}).ok());
  EXPECT_EQ(child.Signal(SIGKILL), 0);
  ExitStatus status;
  ASSERT_TRUE(child.Wait(&status).ok());
  EXPECT_EQ(StatusError(status).text(), "signal: killed");
  EXPECT_EQ(child.Signal(SIGKILL), ESRCH);
  Error again = child.Wait(&status);
  EXPECT_EQ(again.text(), "waitid: no child processes");
}

// A second child must not hold the first one's handle.
TEST_F(ChildTest, HandleIsNotInherited) {
  Child first;
  ASSERT_TRUE(first.Start("/bin/sleep", {"sleep", "5"}).ok());
  ASSERT_GE(first.pidfd(), 0);
  Child second;
  const std::string fd = std::to_string(first.pidfd());
  ASSERT_TRUE(
      second.Start("/bin/sh", {"sh", "-c", "test -e /proc/$$/fd/0 && test ! -e /proc/$$/fd/" + fd})
          .ok());
  ExitStatus status;
  ASSERT_TRUE(second.Wait(&status).ok());
  EXPECT_TRUE(StatusError(status).ok()) << StatusError(status).text();
  EXPECT_EQ(first.Signal(SIGKILL), 0);
  ASSERT_TRUE(first.Wait(&status).ok());
}

}  // namespace
}  // namespace platform

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/base/fd.h"
#include "platform/logging/logger.h"

namespace platform::logging {
namespace {

TEST(FdOutputTest, WritesWholeDataInOneCall) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  Fd reader(fds[0]), writer(fds[1]);
  FdOutput out(writer.get(), "pipe");
  // Larger than one page, still one line.
  std::string line(10000, 'x');
  line.back() = '\n';
  ASSERT_TRUE(out.Write(line).ok());
  std::string got(line.size(), '\0');
  size_t have = 0;
  while (have < got.size()) {
    ssize_t n = read(reader.get(), got.data() + have, got.size() - have);
    ASSERT_GT(n, 0);
    have += static_cast<size_t>(n);
  }
  EXPECT_EQ(got, line);
}

TEST(FdOutputTest, FailuresNameTheOutput) {
  struct {
    int fd;
    const char* name;
    const char* want;
  } cases[] = {
      {-1, "/dev/stderr", "write /dev/stderr: bad file descriptor"},
      {open("/dev/full", O_WRONLY | O_CLOEXEC), "/dev/full",
       "write /dev/full: no space left on device"},
  };
  for (const auto& c : cases) {
    Fd held(c.fd);
    FdOutput out(c.fd, c.name);
    EXPECT_EQ(out.Write("line\n").text(), c.want);
  }
}

// A reader that has gone: the process ends as SIGPIPE would, even where
// the kernel's signal cannot end it (blocked here, as for PID 1), unless
// SIGPIPE is ignored; then the line is lost and the writer goes on.
TEST(FdOutputTest, GoneReaderEndsTheProcessUnlessSigpipeIsIgnored) {
  struct Case {
    const char* name;
    void (*set_up)();
    bool signaled;  // else exited
    int want;       // the signal or the exit status
  };
  const Case cases[] = {
      {"default", [] { signal(SIGPIPE, SIG_DFL); }, true, SIGPIPE},
      {"blocked",
       [] {
         sigset_t set;
         sigemptyset(&set);
         sigaddset(&set, SIGPIPE);
         sigprocmask(SIG_BLOCK, &set, nullptr);
       },
       false, 128 + SIGPIPE},
      {"ignored", [] { signal(SIGPIPE, SIG_IGN); }, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pid_t pid = fork();
    if (pid == 0) {
      int fds[2];
      if (pipe(fds) != 0) _exit(10);
      close(fds[0]);
      c.set_up();
      FdOutput out(fds[1], "pipe");
      _exit(out.Write("line\n").text() == "write pipe: broken pipe" ? 0 : 11);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (c.signaled) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.want) << std::hex << status;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.want) << std::hex << status;
    }
  }
}

}  // namespace
}  // namespace platform::logging

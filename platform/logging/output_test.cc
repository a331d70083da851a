#include "platform/logging/output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace platform::logging {
namespace {

TEST(FdOutputTest, WritesWholeDataInOneCall) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  FdOutput out(fds[1], "pipe");
  // Larger than one page, still one line.
  std::string line(10000, 'x');
  line.back() = '\n';
  ASSERT_TRUE(out.Write(line).ok());
  std::string got(line.size(), '\0');
  size_t have = 0;
  while (have < got.size()) {
    ssize_t n = read(fds[0], got.data() + have, got.size() - have);
    ASSERT_GT(n, 0);
    have += static_cast<size_t>(n);
  }
  EXPECT_EQ(got, line);
  close(fds[0]);
  close(fds[1]);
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
    FdOutput out(c.fd, c.name);
    EXPECT_EQ(out.Write("line\n").text(), c.want);
    if (c.fd >= 0) close(c.fd);
  }
}

}  // namespace
}  // namespace platform::logging

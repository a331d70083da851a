#include "platform/logging/output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/base/fd.h"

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

}  // namespace
}  // namespace platform::logging

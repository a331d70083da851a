#include "platform/logging/output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/base/file.h"

namespace platform::logging {
namespace {

TEST(FdOutputTest, WritesWholeDataInOneCall) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  FdOutput out(fds[1], "pipe", true);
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
    FdOutput out(c.fd, c.name, c.fd >= 0);
    EXPECT_EQ(out.Write("line\n").text(), c.want);
  }
}

TEST(OpenOutputTest, NamesAndFiles) {
  char dir[] = "/tmp/output_test.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string a = std::string(dir) + "/a.log", b = std::string(dir) + "/b.log";
  ASSERT_TRUE(WriteFile(a, "old\n", 0644).ok());
  std::shared_ptr<Output> out;
  ASSERT_TRUE(OpenOutput({a, b}, &out).ok());
  ASSERT_TRUE(out->Write("new\n").ok());
  std::string got;
  ASSERT_TRUE(ReadFile(a, &got).ok());
  EXPECT_EQ(got, "old\nnew\n");  // appended, not truncated
  ASSERT_TRUE(ReadFile(b, &got).ok());
  EXPECT_EQ(got, "new\n");

  EXPECT_TRUE(OpenOutput({"stderr"}, &out).ok());
  EXPECT_TRUE(OpenOutput({"stdout"}, &out).ok());
  std::string missing = std::string(dir) + "/no/such.log";
  EXPECT_EQ(OpenOutput({missing}, &out).text(), "open " + missing + ": no such file or directory");
  unlink(a.c_str());
  unlink(b.c_str());
  rmdir(dir);
}

}  // namespace
}  // namespace platform::logging

#include "platform/base/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/base/testing/temp_dir.h"
#include "platform/base/testing/write_file.h"

namespace platform {
namespace {

using testing::WriteFile;

// A fresh temporary directory per test.
class FileTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  static mode_t Mode(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
  }
  platform::testing::TempDir temp_;
  const std::string dir_ = temp_.path();
};

TEST_F(FileTest, RoundTripKeepsEveryByte) {
  std::string data("a\0b\r\n\xff\xef\xbb\xbf", 8);
  data += std::string(200000, 'x');  // larger than any single read
  ASSERT_TRUE(WriteFile(Path("f"), data, 0644).ok());
  std::string back;
  ASSERT_TRUE(ReadFile(Path("f"), &back).ok());
  EXPECT_EQ(back, data);
}

TEST_F(FileTest, EmptyFileAndProcFiles) {
  ASSERT_TRUE(WriteFile(Path("empty"), "", 0644).ok());
  std::string back = "stale";
  ASSERT_TRUE(ReadFile(Path("empty"), &back).ok());
  EXPECT_EQ(back, "");
  // /proc files report size 0 but have content.
  ASSERT_TRUE(ReadFile("/proc/self/status", &back).ok());
  EXPECT_NE(back.find("Pid:"), std::string::npos);
}

TEST_F(FileTest, ErrorTexts) {
  std::string out;
  EXPECT_EQ(ReadFile(Path("missing"), &out).text(),
            "open " + Path("missing") + ": no such file or directory");
  EXPECT_EQ(ReadFile(dir_, &out).text(), "read " + dir_ + ": is a directory");
  EXPECT_EQ(WriteFile(dir_, "x", 0600).text(), "open " + dir_ + ": is a directory");
  EXPECT_EQ(WriteFile(Path("no/such"), "x", 0600).text(),
            "open " + Path("no/such") + ": no such file or directory");
  EXPECT_EQ(WriteFile("/dev/full", "x", 0600).text(), "write /dev/full: no space left on device");
}

TEST_F(FileTest, PathWithZeroByteIsRefused) {
  std::string path = Path("a") + std::string(1, '\0') + "b";
  ASSERT_TRUE(WriteFile(Path("a"), "keep", 0644).ok());
  std::string out;
  EXPECT_EQ(ReadFile(path, &out).text(), "open " + path + ": invalid argument");
  EXPECT_EQ(WriteFile(path, "x", 0644).text(), "open " + path + ": invalid argument");
  ASSERT_TRUE(ReadFile(Path("a"), &out).ok());
  EXPECT_EQ(out, "keep");
}

TEST_F(FileTest, WriteFileCreatesWithPermUnderUmaskAndKeepsExistingBits) {
  mode_t old = umask(022);
  ASSERT_TRUE(WriteFile(Path("new"), "x", 0666).ok());
  EXPECT_EQ(Mode(Path("new")), 0644u);
  ASSERT_TRUE(WriteFile(Path("new"), "y", 0600).ok());
  EXPECT_EQ(Mode(Path("new")), 0644u);
  umask(old);
}

TEST_F(FileTest, WritePrivateFileTightensLooseBits) {
  // Exactly 0600 whatever the umask: one that lets everything through, and
  // one that would strip the owner's own write bit from a new file.
  for (mode_t mask : {mode_t{0}, mode_t{0277}}) {
    SCOPED_TRACE(mask);
    mode_t old = umask(0);
    ASSERT_TRUE(WriteFile(Path("cfg"), "old secret that is longer", 0666).ok());
    ASSERT_EQ(Mode(Path("cfg")), 0666u);
    umask(mask);
    ASSERT_TRUE(WritePrivateFile(Path("cfg"), "new").ok());
    EXPECT_EQ(Mode(Path("cfg")), 0600u);
    ASSERT_TRUE(WritePrivateFile(Path("fresh"), "").ok());
    EXPECT_EQ(Mode(Path("fresh")), 0600u);
    umask(old);
    std::string back;
    ASSERT_TRUE(ReadFile(Path("cfg"), &back).ok());
    EXPECT_EQ(back, "new");
    unlink(Path("fresh").c_str());
    unlink(Path("cfg").c_str());
  }
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

TEST_F(FileTest, FifoWithoutWriterFailsInOpeningInsteadOfWaiting) {
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  std::string out;
  EXPECT_EQ(ReadFile(Path("fifo"), &out).text(),
            "open " + Path("fifo") + ": no such device or address");
  // With a writer there, its bytes are read to the end. A reader of ours
  // keeps the FIFO open, so the writer's open cannot wait and its bytes stay
  // there whether or not it has gone by the time they are read.
  int keeper = open(Path("fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(keeper, 0);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(Path("fifo").c_str(), O_WRONLY);
    (void)!write(fd, "from a writer", 13);
    (void)!write(ready[1], "r", 1);
    _exit(0);
  }
  close(ready[1]);
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  Error err = ReadFile(Path("fifo"), &out);
  waitpid(pid, nullptr, 0);
  close(keeper);
  EXPECT_TRUE(err.ok()) << err.text();
  EXPECT_EQ(out, "from a writer");
}

TEST_F(FileTest, SparseFileReadsAsItsBytes) {
  int fd = open(Path("sparse").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_EQ(pwrite(fd, "head", 4, 0), 4);
  ASSERT_EQ(pwrite(fd, "tail", 4, 8 << 20), 4);
  ASSERT_EQ(ftruncate(fd, (8 << 20) + (1 << 20)), 0);  // and a hole at the end
  close(fd);
  std::string text;
  ASSERT_TRUE(ReadFile(Path("sparse"), &text).ok());
  EXPECT_EQ(text,
            "head" + std::string((8 << 20) - 4, '\0') + "tail" + std::string((1 << 20) - 4, '\0'));
}

TEST(CoreDumpTest, ProcessIsNotDumpableAfterwards) {
  pid_t pid = fork();
  if (pid == 0) {
    DisableCoreDumps();
    _exit(prctl(PR_GET_DUMPABLE) == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace platform

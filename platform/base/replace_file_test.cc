#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <set>
#include <string>

#include "platform/base/file.h"
#include "platform/base/testing/temp_dir.h"
#include "platform/base/testing/write_file.h"

namespace platform {
namespace {

using testing::WriteFile;

// A fresh temporary directory per test.
class ReplaceFileTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // The whole new text as one piece.
  Error Replace(const std::string& path, const std::string& text) {
    return ReplaceFile(path, dir_, text);
  }
  std::string Read(const std::string& path) {
    std::string out;
    EXPECT_TRUE(ReadFile(path, &out).ok()) << path;
    return out;
  }
  std::set<std::string> Entries() {
    std::set<std::string> names;
    DIR* d = opendir(dir_.c_str());
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.insert(n);
    }
    closedir(d);
    return names;
  }
  platform::testing::TempDir temp_;
  const std::string dir_ = temp_.path();
};

TEST_F(ReplaceFileTest, ReplacesContentAndKeepsModeAndOwner) {
  ASSERT_TRUE(WriteFile(Path("m.yml"), "old content that is long", 0600).ok());
  ASSERT_EQ(chmod(Path("m.yml").c_str(), 0640), 0);
  bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(Path("m.yml").c_str(), 1234, 4321), 0);
  }

  ASSERT_TRUE(Replace(Path("m.yml"), "new").ok());
  EXPECT_EQ(Read(Path("m.yml")), "new");
  struct stat st {};
  ASSERT_EQ(stat(Path("m.yml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 4321u);
  }
  EXPECT_EQ(Entries(), std::set<std::string>{"m.yml"});  // no temporary file left
}

TEST_F(ReplaceFileTest, FollowsLinksAndKeepsThem) {
  ASSERT_EQ(mkdir(Path("real").c_str(), 0755), 0);
  ASSERT_TRUE(WriteFile(Path("real/m.yml"), "old", 0644).ok());
  ASSERT_EQ(symlink("real/m.yml", Path("rel").c_str()), 0);         // relative
  ASSERT_EQ(symlink(Path("rel").c_str(), Path("abs").c_str()), 0);  // a chain

  ASSERT_TRUE(Replace(Path("abs"), "new").ok());
  EXPECT_EQ(Read(Path("real/m.yml")), "new");
  struct stat st {};
  ASSERT_EQ(lstat(Path("abs").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(lstat(Path("rel").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(ReplaceFileTest, MissingTargetIsCreatedWith0666UnderUmask) {
  mode_t old = umask(027);
  ASSERT_TRUE(Replace(Path("gone.yml"), "text").ok());
  umask(old);
  EXPECT_EQ(Read(Path("gone.yml")), "text");
  struct stat st {};
  ASSERT_EQ(stat(Path("gone.yml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // A dangling link creates its target.
  ASSERT_EQ(symlink("made.yml", Path("link").c_str()), 0);
  ASSERT_TRUE(Replace(Path("link"), "via link").ok());
  EXPECT_EQ(Read(Path("made.yml")), "via link");
}

TEST_F(ReplaceFileTest, ErrorsNameThePathAsGiven) {
  EXPECT_EQ(Replace(Path("no/dir.yml"), "x").text(),
            "open " + Path("no/dir.yml") + ": no such file or directory");
  EXPECT_EQ(Replace(dir_, "x").text(), "open " + dir_ + ": is a directory");
  ASSERT_EQ(symlink("loop", Path("loop").c_str()), 0);
  EXPECT_EQ(Replace(Path("loop"), "x").text(),
            "open " + Path("loop") + ": too many levels of symbolic links");
}

TEST_F(ReplaceFileTest, NonRegularTargetIsWrittenInPlace) {
  EXPECT_TRUE(Replace("/dev/null", "discarded").ok());
  EXPECT_EQ(Replace("/dev/full", "x").text(), "write /dev/full: no space left on device");
}

TEST_F(ReplaceFileTest, EmptyAndLargeTexts) {
  ASSERT_TRUE(WriteFile(Path("m"), "something", 0644).ok());
  ASSERT_TRUE(Replace(Path("m"), "").ok());
  EXPECT_EQ(Read(Path("m")), "");
  std::string big(3 << 20, 'y');
  ASSERT_TRUE(Replace(Path("m"), big).ok());
  EXPECT_EQ(Read(Path("m")), big);
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

TEST_F(ReplaceFileTest, SecondNameAndAttributesSeeTheNewText) {
  ASSERT_TRUE(WriteFile(Path("m.yml"), "old", 0644).ok());
  ASSERT_EQ(link(Path("m.yml").c_str(), Path("other").c_str()), 0);
  ASSERT_TRUE(Replace(Path("m.yml"), "new, via both names").ok());
  EXPECT_EQ(Read(Path("other")), "new, via both names");

  ASSERT_TRUE(WriteFile(Path("x.yml"), "old", 0644).ok());
  ASSERT_EQ(setxattr(Path("x.yml").c_str(), "user.origin", "ci", 2, 0), 0);
  ASSERT_TRUE(Replace(Path("x.yml"), "new").ok());
  char value[8] = {};
  EXPECT_EQ(getxattr(Path("x.yml").c_str(), "user.origin", value, sizeof value), 2);
  EXPECT_STREQ(value, "ci");
  EXPECT_EQ(Read(Path("x.yml")), "new");
  EXPECT_EQ(Entries(), (std::set<std::string>{"m.yml", "other", "x.yml"}));
}

TEST_F(ReplaceFileTest, LongestLegalNameIsReplaced) {
  std::string name(255, 'n');
  ASSERT_TRUE(WriteFile(Path(name), "old", 0644).ok());
  ASSERT_TRUE(Replace(Path(name), "new").ok());
  EXPECT_EQ(Read(Path(name)), "new");
  EXPECT_EQ(Entries(), std::set<std::string>{name});
}

}  // namespace
}  // namespace platform

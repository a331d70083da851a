#include "platform/process/look_path.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "gtest/gtest.h"
#include "platform/base/testing/temp_dir.h"

namespace platform {
namespace {

constexpr char kNotFound[] = "exec: \"sh\": executable file not found in $PATH";
constexpr char kRelative[] =
    "exec: \"sh\": cannot run executable found relative to current directory";

// A scratch tree of candidate directories:
//   exec/sh (0755), noexec/sh (0644), dirsh/sh/ (a directory), empty/.
class LookPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"exec", "noexec", "dirsh/sh", "empty"}) {
      std::filesystem::create_directories(root_ + "/" + d);
    }
    MakeFile("exec/sh", 0755);
    MakeFile("noexec/sh", 0644);
    char* cwd = getcwd(nullptr, 0);
    old_cwd_ = cwd;
    free(cwd);
  }
  void TearDown() override { ASSERT_EQ(chdir(old_cwd_.c_str()), 0); }
  void MakeFile(const std::string& rel, mode_t mode) {
    std::string path = root_ + "/" + rel;
    std::ofstream(path) << "#!/bin/sh\n";
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
  }
  // Replaces "@" in `list` by the scratch root.
  std::string Expand(const std::string& list) {
    std::string out;
    for (char c : list) {
      if (c == '@') {
        out += root_;
      } else {
        out += c;
      }
    }
    return out;
  }

  platform::testing::TempDir temp_;
  const std::string root_ = temp_.path();
  std::string old_cwd_;
};

TEST_F(LookPathTest, SearchList) {
  struct Case {
    const char* list;       // "@" is the scratch root
    const char* cwd;        // relative to the scratch root; nullptr keeps it
    const char* want_path;  // "@" expanded; nullptr when an error is wanted
    const char* want_error;
  };
  const Case cases[] = {
      {"", nullptr, nullptr, kNotFound},
      {"@/empty", nullptr, nullptr, kNotFound},
      {"@/empty:@/noexec", nullptr, nullptr, kNotFound},
      {"@/missing:@/empty::", "empty", nullptr, kNotFound},
      {"@/dirsh:@/exec", nullptr, "@/exec/sh", nullptr},
      {"@/noexec:@/exec", nullptr, "@/exec/sh", nullptr},
      {"@//exec/./", nullptr, "@/exec/sh", nullptr},
      {"@/empty/../exec", nullptr, "@/exec/sh", nullptr},
      {"@/exec:/usr/bin", nullptr, "@/exec/sh", nullptr},
      {".:@/exec", "exec", nullptr, kRelative},
      {":@/exec", "exec", nullptr, kRelative},
      {"@/empty::@/exec", "exec", nullptr, kRelative},
      {"../exec:/usr/bin", "empty", nullptr, kRelative},
      {"@/exec:.", "exec", "@/exec/sh", nullptr},
      {".:@/exec", "empty", "@/exec/sh", nullptr},
      {":@/exec", "dirsh", "@/exec/sh", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " in " + (c.cwd ? c.cwd : "(unchanged)"));
    ASSERT_EQ(chdir(c.cwd ? (root_ + "/" + c.cwd).c_str() : old_cwd_.c_str()), 0);
    std::string resolved = "unset";
    Error err = LookPathIn("sh", Expand(c.list), &resolved);
    if (c.want_error != nullptr) {
      EXPECT_FALSE(err.ok());
      EXPECT_EQ(err.text(), c.want_error);
      EXPECT_EQ(resolved, "unset");
    } else {
      ASSERT_TRUE(err.ok()) << err.text();
      EXPECT_EQ(resolved, Expand(c.want_path));
    }
  }
}

// Restores PATH as it was, set or unset.
class PathGuard {
 public:
  PathGuard() {
    const char* p = getenv("PATH");
    if (p) saved_ = p;
  }
  ~PathGuard() {
    if (saved_) {
      setenv("PATH", saved_->c_str(), 1);
    } else {
      unsetenv("PATH");
    }
  }

 private:
  std::optional<std::string> saved_;
};

TEST_F(LookPathTest, ReadsEnvironment) {
  PathGuard guard;
  std::string resolved;
  unsetenv("PATH");
  EXPECT_EQ(LookPath("sh", &resolved).text(), kNotFound);
  setenv("PATH", "", 1);
  EXPECT_EQ(LookPath("sh", &resolved).text(), kNotFound);
  setenv("PATH", Expand("@/empty:@/exec").c_str(), 1);
  ASSERT_TRUE(LookPath("sh", &resolved).ok());
  EXPECT_EQ(resolved, root_ + "/exec/sh");
}

TEST(CleanPathTest, Table) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"", "."},
      {".", "."},
      {"./sh", "sh"},
      {"sh", "sh"},
      {"/", "/"},
      {"//", "/"},
      {"/usr/bin/sh", "/usr/bin/sh"},
      {"/usr//bin///sh", "/usr/bin/sh"},
      {"/usr/bin/./sh", "/usr/bin/sh"},
      {"/usr/bin/", "/usr/bin"},
      {"/usr/lib/../bin/sh", "/usr/bin/sh"},
      {"/../sh", "/sh"},
      {"/..", "/"},
      {"../sh", "../sh"},
      {"../../a/../sh", "../../sh"},
      {"a/../..", ".."},
      {"a/..", "."},
      {"a/./b/", "a/b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CleanPath(c.in), c.want) << '"' << c.in << '"';
  }
}

}  // namespace
}  // namespace platform

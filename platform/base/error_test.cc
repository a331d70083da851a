#include "platform/base/error.h"

#include <errno.h>
#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(ErrorTest, EmptyIsSuccessAndTextMayBeEmpty) {
  EXPECT_TRUE(Error().ok());
  Error e("");
  EXPECT_FALSE(e.ok());
  EXPECT_EQ(e.text(), "");
}

TEST(ErrorTest, ErrnoTextIsLowerCaseEnglish) {
  struct Case {
    int errnum;
    const char* text;
  } cases[] = {
      {ENOENT, "no such file or directory"},
      {EACCES, "permission denied"},
      {EISDIR, "is a directory"},
      {ENOSPC, "no space left on device"},
      {EROFS, "read-only file system"},
      {ENOEXEC, "exec format error"},
      {EINVAL, "invalid argument"},
      {EIO, "input/output error"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrnoText(c.errnum), c.text) << c.errnum;
}

TEST(ErrorTest, ErrnoErrorForms) {
  EXPECT_EQ(ErrnoError("open", "/a b", ENOENT).text(), "open /a b: no such file or directory");
  EXPECT_EQ(ErrnoError("waitid", ECHILD).text(), "waitid: no child processes");
}

}  // namespace
}  // namespace platform

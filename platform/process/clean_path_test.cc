#include "platform/process/clean_path.h"

#include "gtest/gtest.h"

namespace platform {
namespace {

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

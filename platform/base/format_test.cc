#include "platform/base/format.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(FormatTest, Directives) {
  EXPECT_EQ(Format("%s:%s", {"a", "b"}), "a:b");
  EXPECT_EQ(Format("%v=%d", {"n", 42}), "n=42");
  EXPECT_EQ(Format("100%% %s", {"sure"}), "100% sure");
  EXPECT_EQ(Format("%d", {-7}), "-7");
  EXPECT_EQ(Format("%v", {true}), "true");
}

TEST(FormatTest, NoOperandsLeavesTemplateAlone) {
  EXPECT_EQ(Format("50%s %d %%", {}), "50%s %d %%");
}

TEST(FormatTest, MismatchesAreShownNotHidden) {
  EXPECT_EQ(Format("%s %s", {"a"}), "a %!s(MISSING)");
  EXPECT_EQ(Format("%s", {"a", "b", 3}), "a%!(EXTRA b, 3)");
  EXPECT_EQ(Format("%d", {"x"}), "%!d(string=x)");
  EXPECT_EQ(Format("tail %", {"x"}), "tail %!(NOVERB)%!(EXTRA x)");
}

TEST(FormatTest, PrintLineSpacesEveryOperand) {
  EXPECT_EQ(PrintLine({"a", "b"}), "a b\n");
  EXPECT_EQ(PrintLine({"n", 3, 4u}), "n 3 4\n");
  EXPECT_EQ(PrintLine({}), "\n");
  EXPECT_EQ(PrintLine({"ends\n"}), "ends\n\n");
}

TEST(ShellQuoteTest, OneWordForAnyValue) {
  struct Case {
    std::string value, word;
  } cases[] = {
      {"", "''"},
      {"prod", "'prod'"},
      {"it's", "'it'\\''s'"},
      {"''", "''\\'''\\'''"},
      {"a b;$(id)`id`\"\\\n", "'a b;$(id)`id`\"\\\n'"},
  };
  for (const Case& c : cases) EXPECT_EQ(ShellQuote(c.value), c.word) << c.value;
}

}  // namespace
}  // namespace platform

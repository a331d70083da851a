#include <gtest/gtest.h>

#include "platform/json/json.h"

namespace platform::json::internal {
namespace {

struct UnquoteCase {
  std::string body;
  std::string text;
};

void PrintTo(const UnquoteCase& c, std::ostream* os) {
  *os << "body \"" << testing::PrintToString(c.body) << "\"";
}

class UnquoteTest : public testing::TestWithParam<UnquoteCase> {};

TEST_P(UnquoteTest, Decodes) {
  std::string out = "kept:";
  AppendUnquoted(GetParam().body, &out);
  EXPECT_EQ(out, "kept:" + GetParam().text);
}

const std::string R = "\xef\xbf\xbd";  // U+FFFD

INSTANTIATE_TEST_SUITE_P(
    Escapes, UnquoteTest,
    testing::Values(UnquoteCase{"", ""}, UnquoteCase{"plain text", "plain text"},
                    UnquoteCase{"\\\"\\\\\\/\\b\\f\\n\\r\\t", "\"\\/\b\f\n\r\t"},
                    UnquoteCase{"\\u0041\\u00e9\\u20AC", "A\xc3\xa9\xe2\x82\xac"},
                    UnquoteCase{"a\\u0000b", std::string("a\0b", 3)},
                    UnquoteCase{"\\ud83d\\ude00", "\xf0\x9f\x98\x80"},
                    UnquoteCase{"\\uDBFF\\uDFFF", "\xf4\x8f\xbf\xbf"}));

INSTANTIATE_TEST_SUITE_P(
    Surrogates, UnquoteTest,
    testing::Values(UnquoteCase{"\\ud83d", R}, UnquoteCase{"\\ude00", R},
                    UnquoteCase{"\\ud83dx", R + "x"}, UnquoteCase{"\\ud83d\\u0041", R + "A"},
                    UnquoteCase{"\\ud83d\\n", R + "\n"},
                    UnquoteCase{"\\ud83d\\ud83d\\ude00", R + "\xf0\x9f\x98\x80"},
                    UnquoteCase{"\\ude00\\ud83d", R + R}));

INSTANTIATE_TEST_SUITE_P(
    RawUtf8, UnquoteTest,
    testing::Values(UnquoteCase{"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf",
                                "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf"},
                    UnquoteCase{"\xef\xbf\xbd", R}, UnquoteCase{"\xff", R},
                    UnquoteCase{"a\xffz", "a" + R + "z"}, UnquoteCase{"\x80", R},
                    UnquoteCase{"\xc0\xaf", R + R}, UnquoteCase{"\xc1\xbf", R + R},
                    UnquoteCase{"\xe0\x80\xaf", R + R + R}, UnquoteCase{"\xed\xa0\x80", R + R + R},
                    UnquoteCase{"\xed\xbf\xbf", R + R + R},
                    UnquoteCase{"\xf0\x80\x80\xaf", R + R + R + R},
                    UnquoteCase{"\xf4\x90\x80\x80", R + R + R + R},
                    UnquoteCase{"\xf5\x80\x80\x80", R + R + R + R}, UnquoteCase{"\xe2\x82", R + R},
                    UnquoteCase{"\xe2\x82"
                                "A",
                                R + R + "A"},
                    UnquoteCase{"\xf0\x9f\x98", R + R + R}, UnquoteCase{"\xc3\\n", R + "\n"}));

}  // namespace
}  // namespace platform::json::internal

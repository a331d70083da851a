#include "platform/json/testing/check_syntax.h"

#include <gtest/gtest.h>

#include <string>

namespace platform::json::internal {
namespace {

struct SyntaxCase {
  std::string input;
  std::string error;  // empty: well-formed
};

void PrintTo(const SyntaxCase& c, std::ostream* os) { *os << "input \"" << c.input << "\""; }

class CheckSyntaxTest : public testing::TestWithParam<SyntaxCase> {};

TEST_P(CheckSyntaxTest, Verdict) {
  Error err = CheckSyntax(GetParam().input);
  if (GetParam().error.empty()) {
    EXPECT_TRUE(err.ok()) << err.text();
  } else {
    EXPECT_FALSE(err.ok());
    EXPECT_EQ(err.text(), GetParam().error);
  }
}

const char kEnd[] = "unexpected end of JSON input";

INSTANTIATE_TEST_SUITE_P(
    WellFormed, CheckSyntaxTest,
    testing::Values(SyntaxCase{"0", ""}, SyntaxCase{"-0", ""}, SyntaxCase{"123", ""},
                    SyntaxCase{"1.5e+10", ""}, SyntaxCase{"-12.34E-5", ""}, SyntaxCase{"0e0", ""},
                    SyntaxCase{"true", ""}, SyntaxCase{"null", ""},
                    SyntaxCase{" \t\r\nfalse \t\r\n", ""}, SyntaxCase{"\"\\u00e9\\n\\\"\\/\"", ""},
                    SyntaxCase{"\"\xff\x7f\"", ""}, SyntaxCase{"[]", ""}, SyntaxCase{"{}", ""},
                    SyntaxCase{" [ 1 , {\"a\" : [true,false,null,\"\"]} ] ", ""}));

INSTANTIATE_TEST_SUITE_P(
    EndOfInput, CheckSyntaxTest,
    testing::Values(SyntaxCase{"", kEnd}, SyntaxCase{" \t\r\n", kEnd}, SyntaxCase{"t", kEnd},
                    SyntaxCase{"tru", kEnd}, SyntaxCase{"fals", kEnd}, SyntaxCase{"nul", kEnd},
                    SyntaxCase{"-", kEnd}, SyntaxCase{"1.", kEnd}, SyntaxCase{"1e", kEnd},
                    SyntaxCase{"1e+", kEnd}, SyntaxCase{"\"abc", kEnd}, SyntaxCase{"\"\\", kEnd},
                    SyntaxCase{"\"\\u12", kEnd}, SyntaxCase{"{", kEnd}, SyntaxCase{"[", kEnd},
                    SyntaxCase{"{\"a\"", kEnd}, SyntaxCase{"{\"a\":", kEnd},
                    SyntaxCase{"{\"a\":1", kEnd}, SyntaxCase{"{\"a\":1,", kEnd},
                    SyntaxCase{"[1", kEnd}, SyntaxCase{"[1,", kEnd}, SyntaxCase{"[[]", kEnd}));

INSTANTIATE_TEST_SUITE_P(
    Places, CheckSyntaxTest,
    testing::Values(
        SyntaxCase{"x", "invalid character 'x' looking for beginning of value"},
        SyntaxCase{"]", "invalid character ']' looking for beginning of value"},
        SyntaxCase{"[,", "invalid character ',' looking for beginning of value"},
        SyntaxCase{"[1,]", "invalid character ']' looking for beginning of value"},
        SyntaxCase{"{\"a\":}", "invalid character '}' looking for beginning of value"},
        SyntaxCase{"\xef\xbb\xbf{}", "invalid character '\xc3\xaf' looking for beginning of value"},
        SyntaxCase{"{1}", "invalid character '1' looking for beginning of object key string"},
        SyntaxCase{"{,", "invalid character ',' looking for beginning of object key string"},
        SyntaxCase{"{\"a\":1,}",
                   "invalid character '}' looking for beginning of object key string"},
        SyntaxCase{"{\"a\" 1}", "invalid character '1' after object key"},
        SyntaxCase{"{\"a\",", "invalid character ',' after object key"},
        SyntaxCase{"{\"a\":1 \"b\"}", "invalid character '\"' after object key:value pair"},
        SyntaxCase{"{\"a\":1]", "invalid character ']' after object key:value pair"},
        SyntaxCase{"{\"a\":01}", "invalid character '1' after object key:value pair"},
        SyntaxCase{"[1 2]", "invalid character '2' after array element"},
        SyntaxCase{"[1}", "invalid character '}' after array element"},
        SyntaxCase{"[01]", "invalid character '1' after array element"},
        SyntaxCase{"01", "invalid character '1' after top-level value"},
        SyntaxCase{"1 2", "invalid character '2' after top-level value"},
        SyntaxCase{"{}}", "invalid character '}' after top-level value"},
        SyntaxCase{"nullx", "invalid character 'x' after top-level value"},
        SyntaxCase{"1.5.", "invalid character '.' after top-level value"},
        SyntaxCase{"\"a\nb\"", "invalid character '\\n' in string literal"},
        SyntaxCase{"\"\x01\"", "invalid character '\\x01' in string literal"},
        SyntaxCase{"\"\\x\"", "invalid character 'x' in string escape code"},
        SyntaxCase{"\"\\U0041\"", "invalid character 'U' in string escape code"},
        SyntaxCase{"\"\\u12g4\"", "invalid character 'g' in \\u hexadecimal character escape"},
        SyntaxCase{"\"\\u\"", "invalid character '\"' in \\u hexadecimal character escape"},
        SyntaxCase{"-a", "invalid character 'a' in numeric literal"},
        SyntaxCase{"-.5", "invalid character '.' in numeric literal"},
        SyntaxCase{"1.a", "invalid character 'a' after decimal point in numeric literal"},
        SyntaxCase{"1.e5", "invalid character 'e' after decimal point in numeric literal"},
        SyntaxCase{"1ea", "invalid character 'a' in exponent of numeric literal"},
        SyntaxCase{"1e+a", "invalid character 'a' in exponent of numeric literal"},
        SyntaxCase{"[1E-]", "invalid character ']' in exponent of numeric literal"},
        SyntaxCase{"tx", "invalid character 'x' in literal true (expecting 'r')"},
        SyntaxCase{"trx", "invalid character 'x' in literal true (expecting 'u')"},
        SyntaxCase{"trux", "invalid character 'x' in literal true (expecting 'e')"},
        SyntaxCase{"fx", "invalid character 'x' in literal false (expecting 'a')"},
        SyntaxCase{"fax", "invalid character 'x' in literal false (expecting 'l')"},
        SyntaxCase{"falx", "invalid character 'x' in literal false (expecting 's')"},
        SyntaxCase{"falsx", "invalid character 'x' in literal false (expecting 'e')"},
        SyntaxCase{"nx", "invalid character 'x' in literal null (expecting 'u')"},
        SyntaxCase{"nux", "invalid character 'x' in literal null (expecting 'l')"},
        SyntaxCase{"nulx", "invalid character 'x' in literal null (expecting 'l')"},
        // The first fault wins, even over a later end of input.
        SyntaxCase{"[x", "invalid character 'x' looking for beginning of value"}));

struct QuoteCase {
  unsigned char byte;
  std::string quoted;
};

class QuoteByteTest : public testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteByteTest, Quotes) { EXPECT_EQ(QuoteByte(GetParam().byte), GetParam().quoted); }

INSTANTIATE_TEST_SUITE_P(
    Bytes, QuoteByteTest,
    testing::Values(QuoteCase{'\'', "'\\''"}, QuoteCase{'"', "'\"'"}, QuoteCase{'\\', "'\\\\'"},
                    QuoteCase{'a', "'a'"}, QuoteCase{' ', "' '"}, QuoteCase{'~', "'~'"},
                    QuoteCase{'\a', "'\\a'"}, QuoteCase{'\b', "'\\b'"}, QuoteCase{'\f', "'\\f'"},
                    QuoteCase{'\n', "'\\n'"}, QuoteCase{'\r', "'\\r'"}, QuoteCase{'\t', "'\\t'"},
                    QuoteCase{'\v', "'\\v'"}, QuoteCase{0x00, "'\\x00'"},
                    QuoteCase{0x01, "'\\x01'"}, QuoteCase{0x1f, "'\\x1f'"},
                    QuoteCase{0x7f, "'\\x7f'"}, QuoteCase{0x80, "'\\u0080'"},
                    QuoteCase{0x9f, "'\\u009f'"}, QuoteCase{0xa0, "'\\u00a0'"},
                    QuoteCase{0xad, "'\\u00ad'"}, QuoteCase{0xa1, "'\xc2\xa1'"},
                    QuoteCase{0xe9, "'\xc3\xa9'"}, QuoteCase{0xff, "'\xc3\xbf'"}));

// Each byte reaches the error text through the scanner as QuoteByte shows it.
TEST(CheckSyntaxQuoting, EveryByteAfterArrayElement) {
  for (int b = 0; b < 256; ++b) {
    unsigned char c = static_cast<unsigned char>(b);
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ']' ||
        (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E') {
      continue;
    }
    std::string input = "[1";
    input += static_cast<char>(c);
    EXPECT_EQ(CheckSyntax(input).text(),
              "invalid character " + QuoteByte(c) + " after array element")
        << "byte " << b;
  }
}

std::string Nested(std::string_view prefix, int depth, std::string_view suffix) {
  return std::string(prefix) + std::string(depth, '[') + std::string(depth, ']') +
         std::string(suffix);
}

TEST(CheckSyntaxDepth, LimitBelowTopLevelValue) {
  EXPECT_TRUE(CheckSyntax(Nested("{\"x\":", kMaxNesting, "}")).ok());
  EXPECT_EQ(CheckSyntax(Nested("{\"x\":", kMaxNesting + 1, "}")).text(), "exceeded max depth");
  EXPECT_TRUE(CheckSyntax(Nested("", kMaxNesting + 1, "")).ok());
  EXPECT_EQ(CheckSyntax(Nested("", kMaxNesting + 2, "")).text(), "exceeded max depth");
  std::string objects;
  for (int i = 0; i <= kMaxNesting; ++i) objects += "{\"a\":";
  EXPECT_EQ(CheckSyntax(objects + "{}").text(), "exceeded max depth");
}

TEST(CheckSyntaxDepth, ReportedWhereTheLimitIsPassedNotAtTheEnd) {
  EXPECT_EQ(CheckSyntax(std::string(kMaxNesting + 2, '[')).text(), "exceeded max depth");
  EXPECT_EQ(CheckSyntax(std::string(kMaxNesting + 1, '[')).text(), kEnd);
}

TEST(CheckSyntaxDepth, MillionLevelsDoNotCrash) {
  EXPECT_EQ(CheckSyntax(Nested("", 1000000, "")).text(), "exceeded max depth");
  EXPECT_EQ(CheckSyntax(std::string(1000000, '{')).text(),
            "invalid character '{' looking for beginning of object key string");
}

}  // namespace
}  // namespace platform::json::internal

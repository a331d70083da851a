#include "script/k8s-deploy/encoding.h"

#include <gtest/gtest.h>

#include <string>

namespace k8sdeploy {
namespace {

using namespace std::string_literals;

TEST(EncodingTest, RoundTripsEachEncodingWithItsMark) {
  const std::string text = "name: caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 ${TAG}\r\n";
  struct Case {
    TextEncoding encoding;
    std::string encoded_prefix;  // the mark and "n"
  } cases[] = {
      {TextEncoding::kUtf16Le, "\xFF\xFEn\0"s},
      {TextEncoding::kUtf16Be, "\xFE\xFF\0n"s},
  };
  for (const Case& c : cases) {
    std::string encoded, decoded;
    ASSERT_EQ(EncodeFromUtf8(c.encoding, text, &encoded), kValid) << EncodingName(c.encoding);
    EXPECT_EQ(encoded.substr(0, c.encoded_prefix.size()), c.encoded_prefix);
    EXPECT_EQ(EncodingOf(encoded), c.encoding);
    EXPECT_EQ(DecodeToUtf8(c.encoding, encoded, &decoded), kValid);
    EXPECT_EQ(decoded, text) << EncodingName(c.encoding);
  }
  EXPECT_EQ(EncodingOf("\xEF\xBB\xBFkind: x"), TextEncoding::kBytes);
  EXPECT_EQ(EncodingOf("kind: x"), TextEncoding::kBytes);
  // As kubectl reads UTF-32 marks: LE as UTF-16LE and a NUL, BE as bytes.
  EXPECT_EQ(EncodingOf("\xFF\xFE\0\0k\0\0\0"s), TextEncoding::kUtf16Le);
  EXPECT_EQ(EncodingOf("\0\0\xFE\xFF\0\0\0k"s), TextEncoding::kBytes);
}

TEST(EncodingTest, NamesTheFirstInvalidUnit) {
  struct Case {
    TextEncoding encoding;
    std::string text;
    size_t bad;
  } decode[] = {
      {TextEncoding::kUtf16Le, "\xFF\xFEk\0\x00\xD8k\0"s, 4},  // lone high surrogate
      {TextEncoding::kUtf16Be, "\xFE\xFF\0k\xDC\x00"s, 4},     // lone low surrogate
      {TextEncoding::kUtf16Le, "\xFF\xFEk\0k"s, 4},            // a byte left over
      {TextEncoding::kUtf16Le, "\xFF\xFEk\0\x00\xD8"s, 4},     // high surrogate at the end
  };
  std::string out;
  for (const Case& c : decode) EXPECT_EQ(DecodeToUtf8(c.encoding, c.text, &out), c.bad);
  for (const std::string& bad :
       {"a\x80"s, "a\xC0\xAF"s, "a\xED\xA0\x80"s, "a\xF4\x90\x80\x80"s, "a\xE2\x82"s, "a\xFF"s}) {
    EXPECT_EQ(EncodeFromUtf8(TextEncoding::kUtf16Le, bad, &out), 1u) << bad;
  }
}

}  // namespace
}  // namespace k8sdeploy

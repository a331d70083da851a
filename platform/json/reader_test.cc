#include "platform/json/reader.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/json/json.h"

namespace platform::json::internal {
namespace {

struct Record {
  std::string Text;
};

const RecordType& RecordJsonType() {
  static const RecordType type{"Record", {TextField<&Record::Text>("text")}};
  return type;
}

// Strings are scanned many bytes at a time: a byte that needs a look must be
// found wherever it stands in a block, and the bytes around it kept right.
TEST(ReaderTest, SpecialBytesAtEveryPlaceInABlock) {
  for (size_t at = 0; at < 40; ++at) {
    const std::string before(at, 'a'), after(40 - at, 'b');
    struct Case {
      std::string body;
      std::string text;  // the decoded field, or the error
      bool ok;
    } cases[] = {
        {before + "\\n" + after, before + "\n" + after, true},
        {before + "\xff" + after, before + "\xef\xbf\xbd" + after, true},
        {before + "\xc3\xa9" + after, before + "\xc3\xa9" + after, true},
        {before + "\x01" + after, "invalid character '\\x01' in string literal", false},
        {before + "\"" + after, "invalid character 'b' after object key:value pair", false},
    };
    for (const Case& c : cases) {
      Record r;
      Error err = Unmarshal("{\"text\":\"" + c.body + "\"}", RecordJsonType(), &r);
      EXPECT_EQ(c.ok ? r.Text : err.text(), c.text) << "at " << at << ": " << c.body;
    }
    // A byte above ASCII just past the closing quote belongs to what follows.
    Record r;
    Error err = Unmarshal("{\"text\":\"" + before + "\"}\xff", RecordJsonType(), &r);
    EXPECT_EQ(err.text(), "invalid character '\xc3\xbf' after top-level value") << at;
    ASSERT_TRUE(Unmarshal("{\"text\":\"" + before + "\" }", RecordJsonType(), &r).ok());
    EXPECT_EQ(r.Text, before);
  }
}

}  // namespace
}  // namespace platform::json::internal

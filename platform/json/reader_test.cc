#include "platform/json/json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform::json::internal {
namespace {

struct Record {
  std::string Text;
  std::vector<Record> List;
};

const RecordType& RecordJsonType() {
  static RecordType type{"Record", {}};
  if (type.fields.empty()) {
    type.fields = {TextField<&Record::Text>("text"), ListField<&Record::List>("list", type)};
  }
  return type;
}

bool Same(const Record& a, const Record& b) {
  if (a.Text != b.Text || a.List.size() != b.List.size()) return false;
  for (size_t i = 0; i < a.List.size(); ++i) {
    if (!Same(a.List[i], b.List[i])) return false;
  }
  return true;
}

// Fields are filled while the text is read; a fault anywhere after that
// must still leave the record exactly as it was.
TEST(ReaderTest, SyntaxFaultPutsEverythingBack) {
  const Record before{"old", {{"a", {{"b", {}}}}, {"c", {}}}};
  const std::string filled =
      "{\"text\":\"new\",\"list\":[{\"text\":\"x\",\"list\":[{}]},null],\"TEXT\":\"n\\u00e9w\","
      "\"list\":[{\"list\":[{\"list\":[]}]}],\"other\":[1,2]";
  const std::string tails[] = {",", "}x", ",\"text\":tru}",
                               ",\"list\":[{\"list\":[" + std::string(10001, '[')};
  for (const std::string& tail : tails) {
    Record r = before;
    Error err = Unmarshal(filled + tail, RecordJsonType(), &r);
    EXPECT_FALSE(err.ok()) << tail;
    EXPECT_TRUE(Same(r, before)) << tail << ": " << err.text();
  }
  Record r = before;
  ASSERT_TRUE(Unmarshal(filled + "}", RecordJsonType(), &r).ok());
  EXPECT_EQ(r.Text, "n\xc3\xa9w");
  ASSERT_EQ(r.List.size(), 1u);
  ASSERT_EQ(r.List[0].List.size(), 1u);
  EXPECT_TRUE(r.List[0].List[0].List.empty());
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

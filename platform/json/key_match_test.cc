#include <gtest/gtest.h>

#include "platform/json/json.h"

namespace platform::json::internal {
namespace {

struct FoldCase {
  std::string key;
  std::string ascii;
  bool equal;
};

void PrintTo(const FoldCase& c, std::ostream* os) {
  *os << testing::PrintToString(c.key) << " vs " << c.ascii;
}

class FoldEqualTest : public testing::TestWithParam<FoldCase> {};

TEST_P(FoldEqualTest, Compares) {
  EXPECT_EQ(FoldEqual(GetParam().key, GetParam().ascii), GetParam().equal);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, FoldEqualTest,
    testing::Values(
        FoldCase{"", "", true}, FoldCase{"namespace", "namespace", true},
        FoldCase{"NAMESPACE", "namespace", true}, FoldCase{"nAmEsPaCe", "namespace", true},
        FoldCase{"yamlpath", "yamlPath", true},
        FoldCase{"name\xc5\xbfpace", "namespace", true},  // long s
        FoldCase{"NAME\xc5\xbfPACE", "namespace", true}, FoldCase{"\xc5\xbf", "S", true},
        FoldCase{"\xe2\x84\xaa"
                 "ey",
                 "key", true},  // Kelvin sign
        FoldCase{"\xe2\x84\xaa"
                 "EY",
                 "Key", true},
        FoldCase{"\xc4\xb0"
                 "d",
                 "id", false},  // dotted capital I
        FoldCase{"\xc4\xb1"
                 "d",
                 "id", false},  // dotless small i
        FoldCase{"k\xc3\xa9y", "key", false}, FoldCase{"namespac", "namespace", false},
        FoldCase{"namespaces", "namespace", false}, FoldCase{"", "key", false},
        FoldCase{"key", "", false}, FoldCase{"k@y", "k`y", false}, FoldCase{"[ey", "{ey", false}));

struct Record {
  std::string upper, lower, other;
};

TEST(FindFieldTest, ExactMatchBeforeFoldedAndFirstFoldedWins) {
  RecordType type{"Record",
                  {TextField<&Record::upper>("Name"), TextField<&Record::lower>("name"),
                   TextField<&Record::other>("other")}};
  EXPECT_EQ(FindField(type, "Name"), &type.fields[0]);
  EXPECT_EQ(FindField(type, "name"), &type.fields[1]);
  EXPECT_EQ(FindField(type, "NAME"), &type.fields[0]);
  EXPECT_EQ(FindField(type, "OTHER"), &type.fields[2]);
  EXPECT_EQ(FindField(type, "names"), nullptr);
}

}  // namespace
}  // namespace platform::json::internal

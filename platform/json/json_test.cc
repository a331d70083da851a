#include "platform/json/json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::json {
namespace {

// A parameter record shaped like the task parameters: texts and a list.
struct Entry {
  std::string Key;
  std::string Value;
};
struct Param {
  std::string Namespace;
  std::string YamlPath;
  std::vector<Entry> Env;
};

const RecordType& EntryJsonType() {
  static const RecordType type{"Env",
                               {TextField<&Entry::Key>("key"), TextField<&Entry::Value>("value")}};
  return type;
}
const RecordType& ParamJsonType() {
  static const RecordType type{
      "K8SDeployParam",
      {TextField<&Param::Namespace>("namespace"), TextField<&Param::YamlPath>("yamlPath"),
       ListField<&Param::Env>("env", EntryJsonType())}};
  return type;
}

// Three record levels, for paths through two lists.
struct Leaf {
  std::string V;
};
struct Middle {
  std::string Name;
  std::vector<Leaf> Leaves;
};
struct Outer {
  std::vector<Middle> Inner;
};

const RecordType& LeafJsonType() {
  static const RecordType type{"Leaf", {TextField<&Leaf::V>("v")}};
  return type;
}
const RecordType& MiddleJsonType() {
  static const RecordType type{
      "Middle",
      {TextField<&Middle::Name>("name"), ListField<&Middle::Leaves>("leaves", LeafJsonType())}};
  return type;
}
const RecordType& OuterJsonType() {
  static const RecordType type{"Outer", {ListField<&Outer::Inner>("inner", MiddleJsonType())}};
  return type;
}

Param Prefilled() { return Param{"old-ns", "old-path", {{"old-key", "old-value"}}}; }

TEST(UnmarshalTest, FillsTextsAndList) {
  Param p;
  Error err = Unmarshal(
      " {\"namespace\":\"ns\",\"yamlPath\":\"/a "
      "b.yaml\",\"env\":[{\"key\":\"k1\",\"value\":\"v1\"},"
      "{\"type\":\"env\",\"key\":\"k2\"}]} \n",
      ParamJsonType(), &p);
  ASSERT_TRUE(err.ok()) << err.text();
  EXPECT_EQ(p.Namespace, "ns");
  EXPECT_EQ(p.YamlPath, "/a b.yaml");
  ASSERT_EQ(p.Env.size(), 2u);
  EXPECT_EQ(p.Env[0].Key, "k1");
  EXPECT_EQ(p.Env[0].Value, "v1");
  EXPECT_EQ(p.Env[1].Key, "k2");
  EXPECT_EQ(p.Env[1].Value, "");
}

TEST(UnmarshalTest, SyntaxErrorComesBeforeAnyField) {
  const char* inputs[] = {"{\"namespace\":\"new\",", "{\"namespace\":\"new\",\"env\":[1] x}",
                          "{\"namespace\":1,\"env\":[tru]}"};
  for (const char* input : inputs) {
    Param p = Prefilled();
    Error err = Unmarshal(input, ParamJsonType(), &p);
    EXPECT_FALSE(err.ok()) << input;
    EXPECT_TRUE(err.text() == "unexpected end of JSON input" ||
                err.text().rfind("invalid character ", 0) == 0)
        << err.text();
    EXPECT_EQ(p.Namespace, "old-ns") << input;
    ASSERT_EQ(p.Env.size(), 1u) << input;
    EXPECT_EQ(p.Env[0].Key, "old-key") << input;
  }
}

struct KindCase {
  std::string input;
  std::string error;
};

void PrintTo(const KindCase& c, std::ostream* os) { *os << c.input; }

class ParamKindTest : public testing::TestWithParam<KindCase> {};

TEST_P(ParamKindTest, ReportsFirstWrongKind) {
  Param p;
  EXPECT_EQ(Unmarshal(GetParam().input, ParamJsonType(), &p).text(), GetParam().error);
}

const std::string kInto = "json: cannot unmarshal ";

INSTANTIATE_TEST_SUITE_P(
    TopLevel, ParamKindTest,
    testing::Values(KindCase{"\"x\"", kInto + "string into value of type K8SDeployParam"},
                    KindCase{"-1.5", kInto + "number into value of type K8SDeployParam"},
                    KindCase{"true", kInto + "bool into value of type K8SDeployParam"},
                    KindCase{"[{}]", kInto + "array into value of type K8SDeployParam"}));

INSTANTIATE_TEST_SUITE_P(
    Fields, ParamKindTest,
    testing::Values(
        KindCase{"{\"namespace\":1}",
                 kInto + "number into field K8SDeployParam.namespace of type string"},
        KindCase{"{\"namespace\":false}",
                 kInto + "bool into field K8SDeployParam.namespace of type string"},
        KindCase{"{\"yamlPath\":{}}",
                 kInto + "object into field K8SDeployParam.yamlPath of type string"},
        KindCase{"{\"YAMLPATH\":[]}",
                 kInto + "array into field K8SDeployParam.yamlPath of type string"},
        KindCase{"{\"env\":\"x\"}", kInto + "string into field K8SDeployParam.env of type []Env"},
        KindCase{"{\"env\":{}}", kInto + "object into field K8SDeployParam.env of type []Env"},
        KindCase{"{\"env\":0}", kInto + "number into field K8SDeployParam.env of type []Env"}));

INSTANTIATE_TEST_SUITE_P(
    Elements, ParamKindTest,
    testing::Values(
        KindCase{"{\"env\":[\"x\"]}", kInto + "string into field K8SDeployParam.env of type Env"},
        KindCase{"{\"env\":[[]]}", kInto + "array into field K8SDeployParam.env of type Env"},
        KindCase{"{\"env\":[{},true]}", kInto + "bool into field K8SDeployParam.env of type Env"},
        KindCase{"{\"env\":[{\"key\":1}]}", kInto + "number into field Env.env.key of type string"},
        KindCase{"{\"ENV\":[{\"VALUE\":{\"a\":1}}]}",
                 kInto + "object into field Env.env.value of type string"}));

INSTANTIATE_TEST_SUITE_P(
    FirstWins, ParamKindTest,
    testing::Values(
        KindCase{"{\"namespace\":1,\"yamlPath\":true}",
                 kInto + "number into field K8SDeployParam.namespace of type string"},
        KindCase{"{\"env\":[{\"key\":[]}],\"namespace\":1}",
                 kInto + "array into field Env.env.key of type string"},
        // The path shrinks again once a list and its elements are left.
        KindCase{"{\"env\":[{\"key\":\"k\"}],\"namespace\":{}}",
                 kInto + "object into field K8SDeployParam.namespace of type string"},
        KindCase{"{\"env\":null,\"namespace\":{}}",
                 kInto + "object into field K8SDeployParam.namespace of type string"},
        KindCase{"{\"namespace\":\"ok\",\"env\":[null,{\"value\":2},3]}",
                 kInto + "number into field Env.env.value of type string"},
        // Wrong kinds under unknown keys are not faults.
        KindCase{"{\"other\":{\"namespace\":1,\"env\":[1]},\"env\":[{\"x\":{\"key\":1}}]}", ""}));

class OuterKindTest : public testing::TestWithParam<KindCase> {};

TEST_P(OuterKindTest, NamesInnermostRecordAndFullPath) {
  Outer o;
  EXPECT_EQ(Unmarshal(GetParam().input, OuterJsonType(), &o).text(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Nested, OuterKindTest,
    testing::Values(KindCase{"{\"inner\":[{\"leaves\":[{\"v\":1}]}]}",
                             kInto + "number into field Leaf.inner.leaves.v of type string"},
                    KindCase{"{\"inner\":[{\"leaves\":[2]}]}",
                             kInto + "number into field Middle.inner.leaves of type Leaf"},
                    KindCase{"{\"inner\":[{\"leaves\":\"3\"}]}",
                             kInto + "string into field Middle.inner.leaves of type []Leaf"},
                    KindCase{"{\"inner\":[{\"leaves\":[{}]},{\"name\":[]}]}",
                             kInto + "array into field Middle.inner.name of type string"},
                    KindCase{"{\"inner\":[{\"leaves\":[{\"v\":\"a\"}]}], \"inner\":{}}",
                             kInto + "object into field Outer.inner of type []Middle"}));

TEST(UnmarshalTest, FillsNestedLists) {
  Outer o;
  Error err = Unmarshal(
      "{\"inner\":[{\"name\":\"m1\",\"leaves\":[{\"v\":\"a\"},null,{\"v\":\"c\"}]},{\"name\":"
      "\"m2\"}]}",
      OuterJsonType(), &o);
  ASSERT_TRUE(err.ok()) << err.text();
  ASSERT_EQ(o.Inner.size(), 2u);
  EXPECT_EQ(o.Inner[0].Name, "m1");
  ASSERT_EQ(o.Inner[0].Leaves.size(), 3u);
  EXPECT_EQ(o.Inner[0].Leaves[0].V, "a");
  EXPECT_EQ(o.Inner[0].Leaves[1].V, "");
  EXPECT_EQ(o.Inner[0].Leaves[2].V, "c");
  EXPECT_EQ(o.Inner[1].Name, "m2");
  EXPECT_TRUE(o.Inner[1].Leaves.empty());
}

TEST(UnmarshalTest, NullRules) {
  Param p = Prefilled();
  ASSERT_TRUE(Unmarshal(" null ", ParamJsonType(), &p).ok());
  EXPECT_EQ(p.Namespace, "old-ns");
  EXPECT_EQ(p.Env.size(), 1u);

  p = Prefilled();
  ASSERT_TRUE(Unmarshal("{\"namespace\":null,\"yamlPath\":null}", ParamJsonType(), &p).ok());
  EXPECT_EQ(p.Namespace, "old-ns");
  EXPECT_EQ(p.YamlPath, "old-path");
  EXPECT_EQ(p.Env.size(), 1u);

  p = Prefilled();
  ASSERT_TRUE(Unmarshal("{\"env\":null}", ParamJsonType(), &p).ok());
  EXPECT_TRUE(p.Env.empty());

  p = Prefilled();
  ASSERT_TRUE(Unmarshal("{\"env\":[]}", ParamJsonType(), &p).ok());
  EXPECT_TRUE(p.Env.empty());

  p = Prefilled();
  ASSERT_TRUE(Unmarshal("{\"env\":[null,{\"key\":\"k\"},null]}", ParamJsonType(), &p).ok());
  ASSERT_EQ(p.Env.size(), 3u);
  EXPECT_EQ(p.Env[0].Key, "");
  EXPECT_EQ(p.Env[1].Key, "k");
  EXPECT_EQ(p.Env[2].Key, "");
}

TEST(UnmarshalTest, DuplicateKeys) {
  struct Case {
    const char* input;
    const char* ns;
  } cases[] = {
      {"{\"namespace\":\"a\",\"namespace\":\"b\"}", "b"},
      {"{\"namespace\":\"a\",\"NAMESPACE\":\"b\"}", "b"},
      {"{\"NameSpace\":\"a\",\"namespace\":\"b\",\"NAMESPACE\":\"c\"}", "c"},
      {"{\"namespace\":\"a\",\"namespace\":null}", "a"},
      {"{\"namespace\":\"a\",\"namespace\":\"\"}", ""},
  };
  for (const Case& c : cases) {
    Param p;
    ASSERT_TRUE(Unmarshal(c.input, ParamJsonType(), &p).ok()) << c.input;
    EXPECT_EQ(p.Namespace, c.ns) << c.input;
  }

  Param p = Prefilled();
  ASSERT_TRUE(Unmarshal("{\"env\":[{\"key\":\"1\"},{\"key\":\"2\"}],\"Env\":[{\"value\":\"3\"}]}",
                        ParamJsonType(), &p)
                  .ok());
  ASSERT_EQ(p.Env.size(), 1u);
  EXPECT_EQ(p.Env[0].Key, "");
  EXPECT_EQ(p.Env[0].Value, "3");
}

TEST(UnmarshalTest, KeysMatchExactlyThenFolded) {
  struct Case {
    std::string input;
    std::string ns;
    std::string key;
  } cases[] = {
      {"{\"NAMESPACE\":\"x\"}", "x", ""},
      {"{\"nAmEsPaCe\":\"x\"}", "x", ""},
      {"{\"\\u006eamespace\":\"x\"}", "x", ""},
      {"{\"name\\u017fpace\":\"x\"}", "x", ""},
      {"{\"NAME\xc5\xbfPACE\":\"x\"}", "x", ""},
      {"{\"env\":[{\"\\u212aey\":\"x\"}]}", "", "x"},
      {"{\"env\":[{\"\xe2\x84\xaa"
       "EY\":\"x\"}]}",
       "", "x"},
      {"{\"namespac\":\"x\",\"namespace \":\"x\",\"namespace\\u0000\":\"x\"}", "", ""},
      // U+0130 and U+0131 fold onto no ASCII letter.
      {"{\"env\":[{\"\xc4\xb0"
       "d\":\"x\",\"\xc4\xb1"
       "d\":\"x\",\"k\xc4\xb1y\":\"x\"}]}",
       "", ""},
  };
  for (const Case& c : cases) {
    Param p;
    Error err = Unmarshal(c.input, ParamJsonType(), &p);
    ASSERT_TRUE(err.ok()) << c.input << ": " << err.text();
    EXPECT_EQ(p.Namespace, c.ns) << c.input;
    EXPECT_EQ(p.Env.empty() ? "" : p.Env[0].Key, c.key) << c.input;
  }
}

TEST(UnmarshalTest, SkipsUnknownKeysWhateverTheyHold) {
  // The deepest value allowed under a key of the top-level object.
  std::string deep = std::string(9999, '[') + "{\"a\":\"]}\"}" + std::string(9999, ']');
  std::string inputs[] = {
      "{\"x\":" + deep + ",\"namespace\":\"n\"}",
      "{\"x\":\"]}\\\"{[\\\\\",\"namespace\":\"n\"}",
      "{\"x\":-1.5e3,\"y\":true,\"z\":null,\"namespace\":\"n\"}",
      "{\"x\":[{\"a\":[1,\"}\",null,{}]}],\"namespace\":\"n\",\"w\":{ \"q\" : [ ] } }",
      "{\"env\":[{\"x\":[1,{\"key\":2}],\"key\":\"k\"}],\"namespace\":\"n\"}",
  };
  for (const std::string& input : inputs) {
    Param p;
    Error err = Unmarshal(input, ParamJsonType(), &p);
    ASSERT_TRUE(err.ok()) << input.substr(0, 80) << ": " << err.text();
    EXPECT_EQ(p.Namespace, "n") << input.substr(0, 80);
  }
}

TEST(UnmarshalTest, DecodesStringContent) {
  Param p;
  ASSERT_TRUE(
      Unmarshal("{\"namespace\":\"a\\u00e9\\ud83d\\ude00\\n\\ud800\xff\\\"\"}", ParamJsonType(), &p)
          .ok());
  EXPECT_EQ(p.Namespace, "a\xc3\xa9\xf0\x9f\x98\x80\n\xef\xbf\xbd\xef\xbf\xbd\"");
}

TEST(UnmarshalTest, Depth) {
  Param p;
  auto nested = [](int depth) {
    return "{\"x\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  EXPECT_TRUE(Unmarshal(nested(10000), ParamJsonType(), &p).ok());
  EXPECT_EQ(Unmarshal(nested(10001), ParamJsonType(), &p).text(), "exceeded max depth");
  EXPECT_EQ(Unmarshal(nested(1000000), ParamJsonType(), &p).text(), "exceeded max depth");
  // Depth counts below the top level even through record fields.
  std::string env =
      "{\"env\":[{\"key\":\"k\",\"x\":" + std::string(9998, '[') + std::string(9998, ']') + "}]}";
  EXPECT_TRUE(Unmarshal(env, ParamJsonType(), &p).ok());
  env = "{\"env\":[{\"x\":" + std::string(9999, '[') + std::string(9999, ']') + "}]}";
  EXPECT_EQ(Unmarshal(env, ParamJsonType(), &p).text(), "exceeded max depth");
}

TEST(UnmarshalTest, ManyKeysAndLongStrings) {
  std::string input = "{";
  for (int i = 0; i < 100000; ++i) input += "\"namespace\":\"" + std::to_string(i) + "\",";
  input += "\"yamlPath\":\"" + std::string(1 << 20, 'y') + "\"}";
  Param p;
  ASSERT_TRUE(Unmarshal(input, ParamJsonType(), &p).ok());
  EXPECT_EQ(p.Namespace, "99999");
  EXPECT_EQ(p.YamlPath.size(), size_t{1} << 20);
}

// Booleans, integers, a record field and a list of strings, as the deploy
// options use them.
struct Options {
  bool On = false;
  std::optional<int64_t> Count;
  std::string Mode;
  std::vector<std::string> Names;
};
struct Holder {
  std::string Name;
  Options Opts;
};

const RecordType& OptionsJsonType() {
  static const RecordType type{
      "Options",
      {BoolField<&Options::On>("on"), IntField<&Options::Count>("count"),
       TextField<&Options::Mode>("mode"), TextListField<&Options::Names>("names")}};
  return type;
}
const RecordType& HolderJsonType() {
  static const RecordType type{
      "Holder",
      {TextField<&Holder::Name>("name"), RecordField<&Holder::Opts>("opts", OptionsJsonType())}};
  return type;
}

TEST(UnmarshalTest, FillsScalarsRecordAndTextList) {
  Holder h;
  ASSERT_TRUE(Unmarshal("{\"opts\":{\"ON\":true,\"count\":-9223372036854775808,"
                        "\"names\":[\"a\",null,\"\\u00e9\"]},\"opts\":{\"mode\":\"m\"}}",
                        HolderJsonType(), &h)
                  .ok());
  // A second object for the same field fills the same record further.
  EXPECT_TRUE(h.Opts.On);
  EXPECT_EQ(h.Opts.Count, INT64_MIN);
  EXPECT_EQ(h.Opts.Mode, "m");
  EXPECT_EQ(h.Opts.Names, (std::vector<std::string>{"a", "", "\xc3\xa9"}));
  // null leaves a boolean, an integer and a record as they were.
  ASSERT_TRUE(
      Unmarshal("{\"opts\":{\"on\":null,\"count\":null},\"opts\":null}", HolderJsonType(), &h)
          .ok());
  EXPECT_TRUE(h.Opts.On);
  EXPECT_EQ(h.Opts.Count, INT64_MIN);
  struct {
    const char* input;
    std::optional<int64_t> count;
    bool on;
  } values[] = {{"{\"count\":0,\"on\":false}", 0, false},
                {"{\"count\":-0}", 0, false},
                {"{\"count\":9223372036854775807}", INT64_MAX, false},
                {"{\"count\":3600,\"on\":true}", 3600, true}};
  for (const auto& v : values) {
    Options o;
    ASSERT_TRUE(Unmarshal(v.input, OptionsJsonType(), &o).ok()) << v.input;
    EXPECT_EQ(o.Count, v.count) << v.input;
    EXPECT_EQ(o.On, v.on) << v.input;
  }
}

// A syntax fault after the record field was filled puts all of it back.
TEST(UnmarshalTest, SyntaxFaultPutsRecordFieldBack) {
  Holder h;
  h.Name = "old";
  h.Opts.On = false;
  h.Opts.Count = 7;
  h.Opts.Names = {"x"};
  for (const char* input : {"{\"name\":\"n\",\"opts\":{\"on\":true,\"count\":1,\"names\":[\"y\"]},",
                            "{\"opts\":{\"on\":true,\"count\":2,\"mode\":\"m\"}} x",
                            "{\"opts\":{\"names\":[],\"count\":1.5e}}"}) {
    Holder copy = h;
    EXPECT_FALSE(Unmarshal(input, HolderJsonType(), &copy).ok()) << input;
    EXPECT_EQ(copy.Name, "old") << input;
    EXPECT_FALSE(copy.Opts.On) << input;
    EXPECT_EQ(copy.Opts.Count, 7) << input;
    EXPECT_EQ(copy.Opts.Mode, "") << input;
    EXPECT_EQ(copy.Opts.Names, std::vector<std::string>{"x"}) << input;
  }
}

class HolderKindTest : public testing::TestWithParam<KindCase> {};

TEST_P(HolderKindTest, NamesTheFieldWithItsPath) {
  Holder h;
  EXPECT_EQ(Unmarshal(GetParam().input, HolderJsonType(), &h).text(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Scalars, HolderKindTest,
    testing::Values(
        KindCase{"{\"opts\":[]}", kInto + "array into field Holder.opts of type Options"},
        KindCase{"{\"opts\":true}", kInto + "bool into field Holder.opts of type Options"},
        KindCase{"{\"opts\":{\"on\":\"true\"}}",
                 kInto + "string into field Options.opts.on of type bool"},
        KindCase{"{\"opts\":{\"on\":1}}", kInto + "number into field Options.opts.on of type bool"},
        KindCase{"{\"opts\":{\"count\":\"5\"}}",
                 kInto + "string into field Options.opts.count of type int"},
        KindCase{"{\"opts\":{\"count\":false}}",
                 kInto + "bool into field Options.opts.count of type int"},
        KindCase{"{\"opts\":{\"count\":1.5}}",
                 kInto + "number 1.5 into field Options.opts.count of type int"},
        KindCase{"{\"opts\":{\"count\":1e3}}",
                 kInto + "number 1e3 into field Options.opts.count of type int"},
        KindCase{"{\"opts\":{\"count\":-0.0}}",
                 kInto + "number -0.0 into field Options.opts.count of type int"},
        KindCase{"{\"opts\":{\"count\":9223372036854775808}}",
                 kInto + "number 9223372036854775808 into field Options.opts.count of type int"},
        KindCase{"{\"opts\":{\"count\":-9223372036854775809}}",
                 kInto + "number -9223372036854775809 into field Options.opts.count of type int"},
        KindCase{"{\"opts\":{\"count\":100000000000000000000}}",
                 kInto + "number 100000000000000000000 into field Options.opts.count of type int"},
        KindCase{"{\"opts\":{\"names\":\"a\"}}",
                 kInto + "string into field Options.opts.names of type []string"},
        KindCase{"{\"opts\":{\"names\":[\"a\",1]}}",
                 kInto + "number into field Options.opts.names of type string"},
        KindCase{"{\"opts\":{\"names\":[{}]},\"name\":2}",
                 kInto + "object into field Options.opts.names of type string"}));

// A wrong kind does not stop the read: what follows is still filled.
TEST(UnmarshalTest, WrongKindKeepsFilling) {
  Holder h;
  Error err =
      Unmarshal("{\"opts\":{\"count\":1.5,\"on\":true,\"names\":[2,\"b\"]}}", HolderJsonType(), &h);
  EXPECT_EQ(err.text(), kInto + "number 1.5 into field Options.opts.count of type int");
  EXPECT_FALSE(h.Opts.Count.has_value());
  EXPECT_TRUE(h.Opts.On);
  EXPECT_EQ(h.Opts.Names, (std::vector<std::string>{"", "b"}));
}

}  // namespace
}  // namespace platform::json

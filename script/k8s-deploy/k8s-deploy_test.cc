#include "script/k8s-deploy/k8s-deploy.h"

#include <gtest/gtest.h>

namespace k8sdeploy {
namespace {

TEST(ApplyCommandTest, FillsTheTemplate) {
  EXPECT_EQ(ApplyCommand("ns", "/m/app.yml"),
            "kubectl --kubeconfig /root/task/config -n 'ns' apply -f '/m/app.yml'");
  EXPECT_EQ(ApplyCommand("", ""), "kubectl --kubeconfig /root/task/config -n '' apply -f ''");
  // A directive in a value is data, not a template.
  EXPECT_EQ(ApplyCommand("%s", "%d"),
            "kubectl --kubeconfig /root/task/config -n '%s' apply -f '%d'");
}

TEST(ParamDecodingTest, FillsEveryField) {
  K8SDeployParam p;
  ASSERT_TRUE(platform::json::Unmarshal(
                  R"({"serviceAuthId":"s","authInfo":"{\"config\":\"c\"}","kubectlVersion":"v",
                      "NAMESPACE":"ns","yamlPath":"y","env":[{"key":"K","value":"V","type":"env"},null],
                      "extra":{"deep":[1,2,{"x":null}]}})",
                  K8SDeployParamJsonType(), &p)
                  .ok());
  EXPECT_EQ(p.ServiceAuthId, "s");
  EXPECT_EQ(p.AuthInfo, "{\"config\":\"c\"}");
  EXPECT_EQ(p.KubectlVersion, "v");
  EXPECT_EQ(p.Namespace, "ns");
  EXPECT_EQ(p.YamlPath, "y");
  ASSERT_EQ(p.Env.size(), 2u);
  EXPECT_EQ(p.Env[0].Key, "K");
  EXPECT_EQ(p.Env[0].Value, "V");
  EXPECT_EQ(p.Env[0].EnvType, "env");
  EXPECT_EQ(p.Env[1].Key, "");

  AuthConfig a;
  ASSERT_TRUE(platform::json::Unmarshal(p.AuthInfo, AuthConfigJsonType(), &a).ok());
  EXPECT_EQ(a.Config, "c");
}

TEST(ParamDecodingTest, KindErrorsNameRecordAndPath) {
  struct Case {
    const char* json;
    const char* text;
  } cases[] = {
      {R"({"authInfo":{"config":"x"}})",
       "json: cannot unmarshal object into field K8SDeployParam.authInfo of type string"},
      {R"({"env":[{"key":1}]})",
       "json: cannot unmarshal number into field Env.env.key of type string"},
      {R"([])", "json: cannot unmarshal array into value of type K8SDeployParam"},
  };
  for (const Case& c : cases) {
    K8SDeployParam p;
    EXPECT_EQ(platform::json::Unmarshal(c.json, K8SDeployParamJsonType(), &p).text(), c.text);
  }
}

// One entry's replace-all over the whole text.
std::string ReplaceAll(std::string text, std::string placeholder, std::string replacement) {
  EXPECT_EQ(ReplaceInText(&text, {{placeholder, replacement}}), 0);
  return text;
}

TEST(ReplaceAllTest, LeftToRightWithoutOverlapsOrRescans) {
  struct Case {
    std::string text, placeholder, replacement, want;
  } cases[] = {
      {"a ${X} b ${X}", "${X}", "1", "a 1 b 1"},
      {"none here", "${X}", "1", "none here"},
      {"", "${X}", "1", ""},
      {"${X}", "${X}", "", ""},
      {"$${X}", "${X}", "v", "$v"},                // no escape for a literal placeholder
      {"${X}${X}}", "${X}", "${X}", "${X}${X}}"},  // own placeholder inserted once
      {"${a}a}a}", "${a}a}", "Z", "Za}"},          // overlapping: only the left one
      {"${${${}", "${${}", "v", "${v"},
      {std::string("\xef\xbb\xbf${K}\r\n\xff", 10), "${K}", "v",
       std::string("\xef\xbb\xbfv\r\n\xff", 7)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ReplaceAll(c.text, c.placeholder, c.replacement), c.want) << c.text;
}

TEST(ReplaceAllTest, ManyFalseStartsGiveTheSameResult) {
  // Enough "$" to use up the fast search's budget, with hits on both sides
  // of the switch and at the very end.
  std::string dollars(100000, '$');
  std::string text = "${K}" + dollars + "${K}" + dollars + "${K" + dollars + "${K}";
  std::string want = "v" + dollars + "v" + dollars + "${K" + dollars + "v";
  EXPECT_EQ(ReplaceAll(text, "${K}", "v"), want);

  std::string grow = dollars + "${K}" + dollars + "${K}";
  EXPECT_EQ(ReplaceAll(grow, "${K}", "longer value"),
            dollars + "longer value" + dollars + "longer value");
}

TEST(ParseEnvKeyTest, KeyIsUsedVerbatim) {
  EXPECT_EQ(parseEnvKey("IMAGE"), "${IMAGE}");
  EXPECT_EQ(parseEnvKey(""), "${}");
  EXPECT_EQ(parseEnvKey(" a}b${ "), "${ a}b${ }");
}

// The entries applied to a whole text, as the substitution step applies
// them to the manifest.
platform::Error ApplyEntries(std::string* text, const std::vector<common::util::Env>& env) {
  std::vector<Replacement> replacements;
  if (platform::Error err = CollectReplacements(env, &replacements); !err.ok()) return err;
  EXPECT_EQ(ReplaceInText(text, std::move(replacements)), 0);
  return platform::Error();
}

common::util::Env E(std::string key, std::string value, std::string type) {
  return common::util::Env{std::move(key), std::move(value), std::move(type)};
}

TEST(ApplyEntriesTest, EntriesApplyInOrderOnEarlierResults) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<common::util::Env> env;
    std::string want;
  } cases[] = {
      {"env value", "image: ${IMG}", {E("IMG", "nginx:1", "env")}, "image: nginx:1"},
      {"empty value removes", "a${X}b", {E("X", "", "env")}, "ab"},
      {"empty key", "a${}b", {E("", "-", "env")}, "a-b"},
      {"A holds B, B later", "${A}", {E("A", "${B}", "env"), E("B", "b", "env")}, "b"},
      {"A holds B, B earlier", "${A}", {E("B", "b", "env"), E("A", "${B}", "env")}, "${B}"},
      {"first duplicate wins", "${K}", {E("K", "1", "env"), E("K", "2", "env")}, "1"},
      {"duplicate brought back",
       "${K}",
       {E("K", "${J}", "env"), E("J", "${K}", "env"), E("K", "3", "env")},
       "3"},
      {"unknown types skipped",
       "${K}",
       {E("K", "1", "ENV"), E("K", "2", " env"), E("K", "3", ""), E("K", "4", "artifact ")},
       "${K}"},
      {"artifact nameResult",
       "img: ${A}",
       {E("A", R"({"nameResult":"reg/app:7"})", "artifact")},
       "img: reg/app:7"},
      {"artifact empty object", "x${A}y", {E("A", "{}", "artifact")}, "xy"},
      {"artifact null", "x${A}y", {E("A", "null", "artifact")}, "xy"},
      {"artifact null nameResult", "x${A}y", {E("A", R"({"nameResult":null})", "artifact")}, "xy"},
      {"artifact other case",
       "${A}",
       {E("A", R"({"NameResult":"n","EXTRA":[1,{}]})", "artifact")},
       "n"},
      {"artifact own key ignored",
       "${A}${k}",
       {E("A", R"({"key":"k","name":"k","nameResult":"v"})", "artifact")},
       "v${k}"},
      {"unused placeholder stays", "${MISSING} ${X}", {E("X", "x", "env")}, "${MISSING} x"},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    platform::Error err = ApplyEntries(&text, c.env);
    EXPECT_TRUE(err.ok()) << c.name << ": " << err.text();
    EXPECT_EQ(text, c.want) << c.name;
  }
}

TEST(ApplyEntriesTest, BadArtifactStopsEvenWhenItsPlaceholderIsAbsent) {
  struct Case {
    const char* value;
    const char* text;
  } cases[] = {
      {R"({"id":1})", "json: cannot unmarshal number into field Artifact.id of type string"},
      {R"("img")", "json: cannot unmarshal string into value of type Artifact"},
      {"[]", "json: cannot unmarshal array into value of type Artifact"},
      {"", "unexpected end of JSON input"},
      {"{", "unexpected end of JSON input"},
      {"{]", "invalid character ']' looking for beginning of object key string"},
  };
  for (const Case& c : cases) {
    std::string text = "no placeholder ${E}";
    platform::Error err = ApplyEntries(&text, {E("E", "done", "env"), E("A", c.value, "artifact")});
    EXPECT_EQ(err.text(), c.text) << c.value;
  }
}

}  // namespace
}  // namespace k8sdeploy

#include "common/artifact/artifact.h"

#include <gtest/gtest.h>

namespace common::artifact {
namespace {

Artifact Decode(const std::string& json, platform::Error* err) {
  Artifact a;
  *err = platform::json::Unmarshal(json, ArtifactJsonType(), &a);
  return a;
}

TEST(ArtifactTest, DocumentsThatDecode) {
  struct Case {
    const char* json;
    const char* name_result;
  } cases[] = {
      {R"({"nameResult":"img:1"})", "img:1"},
      {R"({})", ""},
      {"null", ""},
      {R"({"nameResult":null})", ""},
      {R"({"NAMERESULT":"upper"})", "upper"},
      {"{\"nameRe\xc5\xbfult\":\"long s\"}", "long s"},  // U+017F folds to s
      {R"({"nameResult":"a","nameresult":"b"})", "b"},
      {R"({"x":{"y":[1,true,null]},"n":3,"nameResult":"kept"})", "kept"},
      {R"(  {"id":"1","name":"n","path":"p","type":"docker","key":"k","nameResult":"r"}  )", "r"},
  };
  for (const Case& c : cases) {
    platform::Error err;
    Artifact a = Decode(c.json, &err);
    EXPECT_TRUE(err.ok()) << c.json << ": " << err.text();
    EXPECT_EQ(a.NameResult, c.name_result) << c.json;
  }
}

TEST(ArtifactTest, DocumentsThatFail) {
  struct Case {
    const char* json;
    const char* text;
  } cases[] = {
      {"", "unexpected end of JSON input"},
      {R"({"nameResult":"x")", "unexpected end of JSON input"},
      {"{nameResult}", "invalid character 'n' looking for beginning of object key string"},
      {R"({"id":7,"nameResult":"x"})",
       "json: cannot unmarshal number into field Artifact.id of type string"},
      {R"({"type":{}})", "json: cannot unmarshal object into field Artifact.type of type string"},
      {R"({"Key":[1]})", "json: cannot unmarshal array into field Artifact.key of type string"},
      {R"({"path":false})", "json: cannot unmarshal bool into field Artifact.path of type string"},
      {R"("img:1")", "json: cannot unmarshal string into value of type Artifact"},
      {"[]", "json: cannot unmarshal array into value of type Artifact"},
      {"12", "json: cannot unmarshal number into value of type Artifact"},
      {"true", "json: cannot unmarshal bool into value of type Artifact"},
      {"{} {}", "invalid character '{' after top-level value"},
  };
  for (const Case& c : cases) {
    platform::Error err;
    Decode(c.json, &err);
    EXPECT_EQ(err.text(), c.text) << c.json;
  }
}

}  // namespace
}  // namespace common::artifact

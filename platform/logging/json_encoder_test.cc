#include "platform/logging/json_encoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "platform/logging/field.h"

namespace platform::logging {
namespace {

struct ValueCase {
  const char* name;
  std::function<void(JsonObjectEncoder&)> add;
  const char* want;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }

class JsonValueTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(JsonValueTest, Renders) {
  JsonObjectEncoder enc(nullptr, StringDurationFormatter);
  GetParam().add(enc);
  EXPECT_EQ(enc.Object(), GetParam().want);
}

Error WriteArray(std::string* json) {
  json->append("[1,2]");
  return Error();
}
Error Fail(std::string* json) {
  json->append("[garbage");
  return Error("cannot render");
}

INSTANTIATE_TEST_SUITE_P(
    Table, JsonValueTest,
    ::testing::Values(
        ValueCase{"Empty", [](auto&) {}, "{}"},
        ValueCase{"Escapes", [](auto& e) { e.AddString("k\"", "a\"b\\c\n\t\x01\xc3\xa9"); },
                  "{\"k\\\"\":\"a\\\"b\\\\c\\n\\t\\u0001\xc3\xa9\"}"},
        ValueCase{"Integers",
                  [](auto& e) {
                    e.AddInt8("a", -8);
                    e.AddUint64("b", std::numeric_limits<uint64_t>::max());
                    e.AddInt64("c", std::numeric_limits<int64_t>::min());
                  },
                  "{\"a\":-8,\"b\":18446744073709551615,\"c\":-9223372036854775808}"},
        ValueCase{"Floats",
                  [](auto& e) {
                    e.AddFloat64("a", 0.1);
                    e.AddFloat32("b", 1.5f);
                    e.AddFloat64("n", std::nan(""));
                    e.AddFloat64("i", -INFINITY);
                  },
                  "{\"a\":0.1,\"b\":1.5,\"n\":\"NaN\",\"i\":\"-Inf\"}"},
        ValueCase{"Complex",
                  [](auto& e) {
                    e.AddComplex128("a", {1, 2});
                    e.AddComplex64("b", {1.5f, -0.5f});
                  },
                  "{\"a\":\"1+2i\",\"b\":\"1.5-0.5i\"}"},
        ValueCase{"Binary",
                  [](auto& e) {
                    e.AddBinary("a", "foob");
                    e.AddBinary("b", "fo");
                    e.AddBinary("c", "foo");
                  },
                  "{\"a\":\"Zm9vYg==\",\"b\":\"Zm8=\",\"c\":\"Zm9v\"}"},
        ValueCase{"DurationAndTime",
                  [](auto& e) {
                    e.AddDuration("d", std::chrono::milliseconds(1500));
                    e.AddTime("t", Time(std::chrono::seconds(2)));
                  },
                  "{\"d\":\"1.5s\",\"t\":2000000000}"},
        ValueCase{"Nested",
                  [](auto& e) {
                    EXPECT_TRUE(e.AddArray("a", WriteArray).ok());
                    EXPECT_TRUE(e.AddReflected("r", "{\"x\":null}").ok());
                    e.OpenNamespace("ns");
                    e.OpenNamespace("inner");
                    e.AddBool("b", false);
                  },
                  "{\"a\":[1,2],\"r\":{\"x\":null},\"ns\":{\"inner\":{\"b\":false}}}"},
        ValueCase{"FailingWriterLeavesNothing",
                  [](auto& e) {
                    EXPECT_EQ(e.AddObject("o", Fail).text(), "cannot render");
                    e.AddBool("b", true);
                  },
                  "{\"b\":true}"},
        ValueCase{"FailingFieldBecomesErrorText",
                  [](auto& e) {
                    Field("r", [](ObjectEncoder& enc, std::string_view k) {
                      return enc.AddReflected(k, "");
                    }).AddTo(e);
                  },
                  "{\"rError\":\"empty JSON value\"}"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace platform::logging

#include "platform/logging/console_encoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <type_traits>

#include "platform/logging/config.h"

namespace platform::logging {
namespace {

// A fixed time and a time formatter that needs no zone.
const Time kTime = Time(std::chrono::seconds(1709647629));
std::string FixedTime(Time) { return "TIME"; }

EncoderConfig DevConfig() {
  EncoderConfig c = NewDevelopmentConfig().encoder_config;
  c.encode_time = FixedTime;
  return c;
}

// A field of the call that goes in through the Add operation `add`.
template <class V>
Field Member(std::string key, void (Encoder::*add)(std::string_view, V),
             std::type_identity_t<V> value) {
  return [=](Encoder& enc) { (enc.*add)(key, value); };
}

Entry MakeEntry(std::string message) {
  Entry e;
  e.level = Level::kWarn;
  e.time = kTime;
  e.message = std::move(message);
  return e;
}

struct LayoutCase {
  const char* name;
  std::function<void(EncoderConfig&)> config;
  std::function<void(Entry&)> entry;
  std::vector<Field> fields;
  const char* want;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class ConsoleLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ConsoleLayoutTest, Encodes) {
  const LayoutCase& c = GetParam();
  EncoderConfig config = DevConfig();
  if (c.config) c.config(config);
  Entry entry = MakeEntry("hello");
  if (c.entry) c.entry(entry);
  ConsoleEncoder enc(config);
  std::string line;
  ASSERT_TRUE(enc.EncodeEntry(entry, c.fields, &line).ok());
  EXPECT_EQ(line, c.want);
}

void Caller42(Entry& e) { e.caller = Caller{true, "/src/common/log/log.cc", 42, "Info"}; }

INSTANTIATE_TEST_SUITE_P(
    Table, ConsoleLayoutTest,
    ::testing::Values(
        LayoutCase{"Preset", nullptr, nullptr, {}, "TIME\tWARN\thello\n"},
        LayoutCase{"AllElements",
                   [](EncoderConfig& c) { c.function_key = "F"; },
                   [](Entry& e) {
                     e.logger_name = "main";
                     Caller42(e);
                     e.stack = "frame1\nframe2";
                   },
                   {Member("k", &Encoder::AddString, "v")},
                   "TIME\tWARN\tmain\tlog/log.cc:42\tInfo\thello\t{\"k\":\"v\"}\nframe1\nframe2\n"},
        LayoutCase{"NoLevelNoCaller",
                   [](EncoderConfig& c) {
                     c.encode_level = nullptr;
                     c.encode_caller = nullptr;
                   },
                   Caller42,
                   {},
                   "TIME\thello\n"},
        LayoutCase{
            "EmptyKeysDropElements",
            [](EncoderConfig& c) { c.time_key = c.level_key = c.name_key = c.stacktrace_key = ""; },
            [](Entry& e) {
              e.logger_name = "n";
              e.stack = "s";
            },
            {},
            "hello\n"},
        LayoutCase{"MessageUnchanged",
                   nullptr,
                   [](Entry& e) { e.message = " two\nlines\t\"q\" "; },
                   {},
                   "TIME\tWARN\t two\nlines\t\"q\" \n"},
        LayoutCase{"EmptyMessageKeepsSeparator",
                   nullptr,
                   [](Entry& e) { e.message = ""; },
                   {},
                   "TIME\tWARN\t\n"},
        LayoutCase{"NoMessageKey",
                   [](EncoderConfig& c) { c.message_key = ""; },
                   nullptr,
                   {},
                   "TIME\tWARN\n"},
        LayoutCase{"OwnSeparator",
                   [](EncoderConfig& c) { c.console_separator = " | "; },
                   nullptr,
                   {},
                   "TIME | WARN | hello\n"},
        LayoutCase{"FieldsOnly",
                   [](EncoderConfig& c) { c.time_key = c.level_key = c.message_key = ""; },
                   nullptr,
                   {Member("n", &Encoder::AddInt64, -3), Member("ok", &Encoder::AddBool, true)},
                   "{\"n\":-3,\"ok\":true}\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConsoleEncoderTest, ContextFieldsComeFirstAndClonesAreIndependent) {
  ConsoleEncoder enc(DevConfig());
  enc.AddString("app", "deploy");
  std::unique_ptr<Encoder> clone = enc.Clone();
  clone->AddInt("extra", 1);
  std::string line;
  ASSERT_TRUE(enc.EncodeEntry(MakeEntry("m"), {Member("u", &Encoder::AddUint64, 7)}, &line).ok());
  EXPECT_EQ(line, "TIME\tWARN\tm\t{\"app\":\"deploy\",\"u\":7}\n");
  ASSERT_TRUE(clone->EncodeEntry(MakeEntry("m"), {}, &line).ok());
  EXPECT_EQ(line, "TIME\tWARN\tm\t{\"app\":\"deploy\",\"extra\":1}\n");
  // The call's fields are not kept for later lines.
  ASSERT_TRUE(enc.EncodeEntry(MakeEntry("m"), {}, &line).ok());
  EXPECT_EQ(line, "TIME\tWARN\tm\t{\"app\":\"deploy\"}\n");
}

TEST(ConsoleEncoderTest, EmptySeparatorBecomesTab) {
  EncoderConfig config = DevConfig();
  config.console_separator = "";
  std::string line;
  ASSERT_TRUE(NewConsoleEncoder(config)->EncodeEntry(MakeEntry("x"), {}, &line).ok());
  EXPECT_EQ(line, "TIME\tWARN\tx\n");
}

struct ValueCase {
  const char* name;
  std::function<void(Encoder&)> add;
  const char* want;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }

class FieldValueTest : public ::testing::TestWithParam<ValueCase> {};

// Context fields alone on the line, so that the object is all there is.
TEST_P(FieldValueTest, Renders) {
  ConsoleEncoder enc{EncoderConfig()};
  GetParam().add(enc);
  std::string line;
  ASSERT_TRUE(enc.EncodeEntry(MakeEntry("unused"), {}, &line).ok());
  EXPECT_EQ(line, GetParam().want);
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
    Table, FieldValueTest,
    ::testing::Values(
        ValueCase{"NoFieldsNoObject", [](auto&) {}, "\n"},
        ValueCase{"Escapes", [](auto& e) { e.AddString("k\"", "a\"b\\c\n\t\x01\xc3\xa9"); },
                  "{\"k\\\"\":\"a\\\"b\\\\c\\n\\t\\u0001\xc3\xa9\"}\n"},
        ValueCase{"Integers",
                  [](auto& e) {
                    e.AddInt8("a", -8);
                    e.AddUint64("b", std::numeric_limits<uint64_t>::max());
                    e.AddInt64("c", std::numeric_limits<int64_t>::min());
                    e.AddUintptr("d", 255);
                  },
                  "{\"a\":-8,\"b\":18446744073709551615,\"c\":-9223372036854775808,\"d\":255}\n"},
        ValueCase{"Floats",
                  [](auto& e) {
                    e.AddFloat64("a", 0.1);
                    e.AddFloat32("b", 1.1f);
                    e.AddFloat64("n", std::nan(""));
                    e.AddFloat64("i", -INFINITY);
                  },
                  "{\"a\":0.1,\"b\":1.1,\"n\":\"NaN\",\"i\":\"-Inf\"}\n"},
        ValueCase{"Complex",
                  [](auto& e) {
                    e.AddComplex128("a", {1, 2});
                    e.AddComplex64("b", {1.1f, -0.5f});
                  },
                  "{\"a\":\"1+2i\",\"b\":\"1.1-0.5i\"}\n"},
        ValueCase{"Binary",
                  [](auto& e) {
                    e.AddBinary("a", "foob");
                    e.AddBinary("b", "fo");
                    e.AddBinary("c", "foo");
                    e.AddByteString("d", "raw");
                  },
                  "{\"a\":\"Zm9vYg==\",\"b\":\"Zm8=\",\"c\":\"Zm9v\",\"d\":\"raw\"}\n"},
        ValueCase{"DurationAndTimeAsNanoseconds",
                  [](auto& e) {
                    e.AddDuration("d", std::chrono::milliseconds(1500));
                    e.AddTime("t", Time(std::chrono::seconds(2)));
                  },
                  "{\"d\":1500000000,\"t\":2000000000}\n"},
        ValueCase{"Nested",
                  [](auto& e) {
                    EXPECT_TRUE(e.AddArray("a", WriteArray).ok());
                    EXPECT_TRUE(e.AddReflected("r", "{\"x\":null}").ok());
                    e.OpenNamespace("ns");
                    e.OpenNamespace("inner");
                    e.AddBool("b", false);
                  },
                  "{\"a\":[1,2],\"r\":{\"x\":null},\"ns\":{\"inner\":{\"b\":false}}}\n"},
        ValueCase{"FailingWriterLeavesNothing",
                  [](auto& e) {
                    EXPECT_EQ(e.AddObject("o", Fail).text(), "cannot render");
                    e.AddBool("b", true);
                  },
                  "{\"b\":true}\n"},
        ValueCase{"EmptyReflectedLeavesNothing",
                  [](auto& e) { EXPECT_EQ(e.AddReflected("r", "").text(), "empty JSON value"); },
                  "\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace platform::logging

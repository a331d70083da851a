#include "common/log/color_console_encoder.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include "common/log/log.h"
#include "platform/logging/config.h"

namespace common::log {
namespace {

using platform::logging::Caller;
using platform::logging::Encoder;
using platform::logging::EncoderConfig;
using platform::logging::Entry;
using platform::logging::Level;
using platform::logging::NewDevelopmentConfig;

// 2024-03-05T14:07:09.123456 UTC.
const platform::logging::Time kTime =
    platform::logging::Time(std::chrono::seconds(1709647629) + std::chrono::microseconds(123456));

class ColorConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(sugar, nullptr);  // start-up has run
    setenv("TZ", "UTC0", 1);
    tzset();
  }

  static Entry MakeEntry(Level level, std::string message) {
    Entry e;
    e.level = level;
    e.time = kTime;
    e.message = std::move(message);
    e.caller = Caller{true, "/src/common/util/util.cc", 12, "CheckErr"};
    return e;
  }

  static std::string Encode(Encoder& enc, const Entry& e) {
    std::string line;
    EXPECT_TRUE(enc.EncodeEntry(e, {}, &line).ok());
    return line;
  }
};

TEST_F(ColorConsoleTest, ColorMapHoldsExactlyThreeEntries) {
  int set = 0;
  for (int level = -1; level <= 5; ++level) set += !colorMap.Get(static_cast<Level>(level)).empty();
  EXPECT_EQ(set, 3);
  EXPECT_EQ(colorMap.Get(Level::kError), "\x1b[31m");
  EXPECT_EQ(colorMap.Get(Level::kDebug), "\x1b[32m");
  EXPECT_EQ(colorMap.Get(Level::kWarn), "\x1b[33m");
  EXPECT_EQ(colorMap.Get(Level::kError).size(), 5u);
  EXPECT_EQ(colorMap.Get(static_cast<Level>(-2)), "");
  EXPECT_EQ(colorMap.Get(static_cast<Level>(100)), "");
}

TEST_F(ColorConsoleTest, RegisteredFactoryColoursEachLevel) {
  std::unique_ptr<Encoder> enc;
  ASSERT_TRUE(
      platform::logging::NewEncoder("color_console", NewDevelopmentConfig().encoder_config, &enc)
          .ok());
  struct {
    Level level;
    const char* prefix;
  } cases[] = {
      {Level::kDebug, "\x1b[32m"}, {Level::kInfo, ""},   {Level::kWarn, "\x1b[33m"},
      {Level::kError, "\x1b[31m"}, {Level::kDPanic, ""}, {Level::kPanic, ""},
      {Level::kFatal, ""},
  };
  for (const auto& c : cases) {
    // No level word and no caller: the factory cleared both formatters.
    EXPECT_EQ(Encode(*enc, MakeEntry(c.level, "get param successed!")),
              std::string(c.prefix) + "2024-03-05T14:07:09.123Z\tget param successed!\n\x1b[0m")
        << static_cast<int>(c.level);
  }
  // Several lines inside one colour span, and an empty message.
  EXPECT_EQ(Encode(*enc, MakeEntry(Level::kError, "a\nb\n")),
            "\x1b[31m2024-03-05T14:07:09.123Z\ta\nb\n\n\x1b[0m");
  EXPECT_EQ(Encode(*enc, MakeEntry(Level::kInfo, "")), "2024-03-05T14:07:09.123Z\t\n\x1b[0m");
}

TEST_F(ColorConsoleTest, ConstructorKeepsFormattersAndDefaultsSeparator) {
  EncoderConfig cfg = NewDevelopmentConfig().encoder_config;
  cfg.encode_caller = nullptr;
  auto enc = NewColorConsoleEncoder(cfg);
  EXPECT_EQ(enc->EncoderConfig, nullptr);
  ASSERT_NE(enc->Encoder, nullptr);
  EXPECT_EQ(Encode(*enc, MakeEntry(Level::kWarn, "m")),
            "\x1b[33m2024-03-05T14:07:09.123Z\tWARN\tm\n\x1b[0m");
  cfg.console_separator = " ";
  EXPECT_EQ(Encode(*NewColorConsoleEncoder(cfg), MakeEntry(Level::kWarn, "m")),
            "\x1b[33m2024-03-05T14:07:09.123Z WARN m\n\x1b[0m");
}

TEST_F(ColorConsoleTest, FieldsGoToInnerEncoderAndClonesAreUncoloured) {
  EncoderConfig cfg = NewDevelopmentConfig().encoder_config;
  cfg.encode_level = nullptr;
  auto enc = NewColorConsoleEncoder(cfg);
  enc->AddString("step", "apply");
  enc->AddInt64("n", 2);
  enc->AddUint8("u", 3);  // widened by the base, still reaches the inner encoder
  EXPECT_EQ(
      Encode(*enc, MakeEntry(Level::kError, "m")),
      "\x1b[31m2024-03-05T14:07:09.123Z\tutil/util.cc:12\tm\t{\"step\":\"apply\",\"n\":2,\"u\":3}\n"
      "\x1b[0m");
  std::unique_ptr<Encoder> clone = enc->Clone();
  EXPECT_EQ(Encode(*clone, MakeEntry(Level::kError, "m")),
            "2024-03-05T14:07:09.123Z\tutil/util.cc:12\tm\t{\"step\":\"apply\",\"n\":2,\"u\":3}\n");
}

TEST_F(ColorConsoleTest, NameIsTakenAtStartUp) {
  EXPECT_EQ(registerColorConsoleEncoder().text(),
            "encoder already registered for name \"color_console\"");
}

}  // namespace
}  // namespace common::log

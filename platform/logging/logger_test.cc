#include "platform/logging/logger.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/logging/config.h"
#include "platform/logging/console_encoder.h"
#include "platform/logging/testing/stderr_capture.h"

namespace platform::logging {
namespace {

// Keeps every write; fails them all with `fail` when set.
class MemoryOutput : public Output {
 public:
  Error Write(std::string_view data) override {
    if (!fail.empty()) return Error(fail);
    writes.emplace_back(data);
    return Error();
  }
  std::vector<std::string> writes;
  std::string fail;
};

// Message and line ending only, so lines compare exactly.
EncoderConfig PlainConfig() {
  EncoderConfig c;
  c.message_key = "M";
  return c;
}

struct Rig {
  explicit Rig(Level min_level = Level::kDebug, bool add_caller = false,
               EncoderConfig config = PlainConfig())
      : out(std::make_shared<MemoryOutput>()),
        err(std::make_shared<MemoryOutput>()),
        logger(
            std::make_shared<Logger>(NewConsoleEncoder(config), out, err, min_level, add_caller)) {}
  std::shared_ptr<MemoryOutput> out, err;
  std::shared_ptr<Logger> logger;
};

TEST(SugaredLoggerTest, MessagesOfPrintStyleEntryPoints) {
  Rig rig;
  SugaredLogger s(rig.logger);
  s.Info({"a", "b"});
  s.Info({"count", 3});
  s.Info({});
  s.Info({"ends in line feed\n"});
  s.Info({-1, true, uint64_t{18446744073709551615u}});
  s.Errorf("%s=%d", {"n", 5});
  s.Errorf("100%");  // no operands: the template as is
  s.Errorf("%s:%s", {"step", ""});
  std::vector<std::string> want = {
      "a b\n", "count 3\n", "\n",      "ends in line feed\n\n", "-1 true 18446744073709551615\n",
      "n=5\n", "100%\n",    "step:\n",
  };
  EXPECT_EQ(rig.out->writes, want);  // also: exactly one write per line
  EXPECT_TRUE(rig.err->writes.empty());
}

TEST(SugaredLoggerTest, MinimumLevelDrops) {
  Rig rig(Level::kError);
  SugaredLogger s(rig.logger);
  s.Info({"i"});
  s.Errorf("e");
  rig.logger->Log(Level::kWarn, "w");
  rig.logger->Log(Level::kFatal, "f");  // written like any other line; the process goes on
  EXPECT_EQ(rig.out->writes, (std::vector<std::string>{"e\n", "f\n"}));
}

TEST(LoggerTest, CallerWhenAsked) {
  EncoderConfig config = PlainConfig();
  config.caller_key = "C";
  config.function_key = "F";
  config.encode_caller = ShortCallerFormatter;
  Rig with(Level::kDebug, true, config), without(Level::kDebug, false, config);
  // clang-format off
  SugaredLogger(with.logger).Info({"here"}); const int line = __LINE__;
  // clang-format on
  SugaredLogger(without.logger).Info({"here"});
  ASSERT_EQ(with.out->writes.size(), 1u);
  EXPECT_EQ(with.out->writes[0].rfind("logging/logger_test.cc:" + std::to_string(line) + "\t", 0),
            0u)
      << with.out->writes[0];
  EXPECT_NE(with.out->writes[0].find("CallerWhenAsked"), std::string::npos);
  EXPECT_EQ(without.out->writes, std::vector<std::string>{"here\n"});
}

TEST(LoggerTest, WriteFailureIsReportedAndLoggingCarriesOn) {
  Rig rig;
  rig.out->fail = "write /dev/stderr: bad file descriptor";
  SugaredLogger s(rig.logger);
  s.Info({"lost"});
  s.Info({"lost too"});
  ASSERT_EQ(rig.err->writes.size(), 2u);
  EXPECT_EQ(testing::MaskTimes(rig.err->writes[0]),
            "<T> write error: write /dev/stderr: bad file descriptor\n");
}

TEST(LoggerTest, RealStderrClosed) {
  // The failure goes to the error output, which here is fine, and the call
  // returns so that the next line can be written.
  auto r = testing::RunWithStderr([] {
    auto out = std::make_shared<FdOutput>(-1, "/dev/stderr");
    auto err = std::make_shared<FdOutput>(2, "/dev/stderr");
    Logger logger(NewConsoleEncoder(PlainConfig()), out, err, Level::kDebug, false);
    logger.Log(Level::kInfo, "lost");
    _exit(7);
  });
  ASSERT_TRUE(WIFEXITED(r.status));
  EXPECT_EQ(WEXITSTATUS(r.status), 7);
  EXPECT_EQ(testing::MaskTimes(r.err), "<T> write error: write /dev/stderr: bad file descriptor\n");
}

TEST(ConfigTest, DevelopmentPreset) {
  Config c = NewDevelopmentConfig();
  EXPECT_EQ(c.min_level, Level::kDebug);
  EXPECT_EQ(c.encoding, "");
  const EncoderConfig& e = c.encoder_config;
  EXPECT_EQ(e.message_key + e.level_key + e.time_key + e.name_key + e.caller_key + e.stacktrace_key,
            "MLTNCS");
  EXPECT_EQ(e.function_key, "");
  EXPECT_EQ(e.console_separator, "");
  EXPECT_EQ(e.encode_level(Level::kWarn), "WARN");
  ASSERT_TRUE(e.encode_time && e.encode_caller);
}

TEST(ConfigTest, BuildWritesToStandardError) {
  ASSERT_TRUE(
      RegisterEncoder("build_test", [](EncoderConfig config, std::unique_ptr<Encoder>* out) {
        *out = NewConsoleEncoder(std::move(config));
        return Error();
      }).ok());
  auto r = testing::RunWithStderr([] {
    Config c = NewDevelopmentConfig();
    c.encoding = "build_test";
    c.encoder_config = PlainConfig();
    std::shared_ptr<Logger> logger;
    if (!c.Build(&logger).ok()) _exit(3);
    SugaredLogger(logger).Errorf("n=%d", {1});
  });
  EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.status;
  EXPECT_EQ(r.err, "n=1\n");

  Config bad = NewDevelopmentConfig();
  bad.encoding = "nope";
  std::shared_ptr<Logger> logger;
  EXPECT_EQ(bad.Build(&logger).text(), "no encoder registered for name \"nope\"");
}

}  // namespace
}  // namespace platform::logging

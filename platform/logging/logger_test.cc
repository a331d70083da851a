#include "platform/logging/logger.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "platform/base/file.h"
#include "platform/logging/config.h"
#include "platform/logging/console_encoder.h"
#include "platform/logging/stderr_capture.h"
#include "platform/logging/sugared_logger.h"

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

struct Rig {
  explicit Rig(LoggerOptions options = {}, EncoderConfig config = PlainConfig()) {
    out = std::make_shared<MemoryOutput>();
    err = std::make_shared<MemoryOutput>();
    logger = std::make_shared<Logger>(NewConsoleEncoder(config), out, err, options);
  }
  // Message and line ending only, so lines compare exactly.
  static EncoderConfig PlainConfig() {
    EncoderConfig c;
    c.message_key = "M";
    return c;
  }
  std::shared_ptr<MemoryOutput> out, err;
  std::shared_ptr<Logger> logger;
};

TEST(SugaredLoggerTest, MessagesOfPrintStyleEntryPoints) {
  LoggerOptions all;
  all.min_level = Level::kDebug;
  Rig rig(all);
  SugaredLogger s(rig.logger);
  s.Info({"a", "b"});
  s.Info({"count", 3});
  s.Info({});
  s.Info({"ends in line feed\n"});
  s.Debug({-1, true, uint64_t{18446744073709551615u}});
  s.Warnf("%s=%d", {"n", 5});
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
  LoggerOptions opts;
  opts.min_level = Level::kWarn;
  Rig rig(opts);
  SugaredLogger s(rig.logger);
  s.Debug({"d"});
  s.Infof("i");
  s.Warn({"w"});
  s.Error({"e"});
  EXPECT_EQ(rig.out->writes, (std::vector<std::string>{"w\n", "e\n"}));
}

TEST(LoggerTest, CallerAndStackWhenAsked) {
  LoggerOptions opts;
  opts.add_caller = true;
  opts.stack_level = Level::kError;
  EncoderConfig config = Rig::PlainConfig();
  config.caller_key = "C";
  config.stacktrace_key = "S";
  config.encode_caller = ShortCallerFormatter;
  Rig rig(opts, config);
  SugaredLogger s(rig.logger);
  // clang-format off
  s.Info({"here"}); const int line = __LINE__;
  // clang-format on
  s.Error({"with stack"});
  ASSERT_EQ(rig.out->writes.size(), 2u);
  EXPECT_EQ(rig.out->writes[0], "logging/logger_test.cc:" + std::to_string(line) + "\there\n");
  const std::string& second = rig.out->writes[1];
  EXPECT_EQ(second.find("logging/logger_test.cc:"), 0u);
  // A stack follows the message on lines of its own.
  EXPECT_NE(second.find("\twith stack\n"), std::string::npos);
  EXPECT_GT(std::count(second.begin(), second.end(), '\n'), 2);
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
    auto out = std::make_shared<FdOutput>(-1, "/dev/stderr", false);
    auto err = std::make_shared<FdOutput>(2, "/dev/stderr", false);
    Logger logger(NewConsoleEncoder(Rig::PlainConfig()), out, err, {});
    logger.Log(Level::kInfo, "lost");
    _exit(7);
  });
  ASSERT_TRUE(WIFEXITED(r.status));
  EXPECT_EQ(WEXITSTATUS(r.status), 7);
  EXPECT_EQ(testing::MaskTimes(r.err), "<T> write error: write /dev/stderr: bad file descriptor\n");
}

TEST(LoggerTest, PanicAndFatalEndTheProcessAfterTheLine) {
  struct {
    Level level;
    bool development;
    bool signalled;  // abort, else exit status
    int code;
  } cases[] = {
      {Level::kFatal, false, false, 1},
      {Level::kPanic, false, true, SIGABRT},
      {Level::kDPanic, true, true, SIGABRT},
      {Level::kDPanic, false, false, 0},  // only development stops on dpanic
  };
  for (const auto& c : cases) {
    auto r = testing::RunWithStderr([&] {
      signal(SIGABRT, SIG_DFL);
      LoggerOptions opts;
      opts.development = c.development;
      auto out = std::make_shared<FdOutput>(2, "/dev/stderr", false);
      Logger logger(NewConsoleEncoder(Rig::PlainConfig()), out, out, opts);
      logger.Log(c.level, "last words");
    });
    EXPECT_EQ(r.err, "last words\n");
    if (c.signalled) {
      EXPECT_TRUE(WIFSIGNALED(r.status) && WTERMSIG(r.status) == c.code) << r.status;
    } else {
      EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == c.code) << r.status;
    }
  }
}

TEST(ConfigTest, DevelopmentPreset) {
  Config c = NewDevelopmentConfig();
  EXPECT_EQ(c.min_level, Level::kDebug);
  EXPECT_TRUE(c.development);
  EXPECT_FALSE(c.disable_caller);
  EXPECT_FALSE(c.disable_stacktrace);
  EXPECT_EQ(c.encoding, "console");
  EXPECT_EQ(c.output_paths, std::vector<std::string>{"stderr"});
  EXPECT_EQ(c.error_output_paths, std::vector<std::string>{"stderr"});
  EXPECT_TRUE(c.initial_fields.empty());
  const EncoderConfig& e = c.encoder_config;
  EXPECT_EQ(e.message_key + e.level_key + e.time_key + e.name_key + e.caller_key + e.stacktrace_key,
            "MLTNCS");
  EXPECT_EQ(e.function_key, "");
  EXPECT_FALSE(e.skip_line_ending);
  EXPECT_EQ(e.line_ending, "\n");
  EXPECT_EQ(e.console_separator, "");
  EXPECT_EQ(e.encode_level(Level::kWarn), "WARN");
  EXPECT_EQ(e.encode_duration(std::chrono::seconds(2)), "2s");
  EXPECT_FALSE(e.encode_name);
  ASSERT_TRUE(e.encode_time && e.encode_caller);
}

TEST(ConfigTest, BuildWritesToConfiguredOutputWithInitialFields) {
  char dir[] = "/tmp/config_test.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/log";
  Config c = NewDevelopmentConfig();
  c.encoder_config = Rig::PlainConfig();
  c.output_paths = {path};
  c.initial_fields = {String("app", "k8s")};
  std::shared_ptr<Logger> logger;
  ASSERT_TRUE(c.Build(&logger).ok());
  SugaredLogger(logger).Debugf("n=%d", {1});
  std::string got;
  ASSERT_TRUE(ReadFile(path, &got).ok());
  EXPECT_EQ(got, "n=1\t{\"app\":\"k8s\"}\n");
  unlink(path.c_str());
  rmdir(dir);

  struct {
    std::function<void(Config&)> change;
    std::string want;
  } failing[] = {
      {[](Config& c) { c.encoding = "nope"; }, "no encoder registered for name \"nope\""},
      {[](Config& c) { c.output_paths = {"/nonexistent/x"}; },
       "open /nonexistent/x: no such file or directory"},
      {[](Config& c) { c.error_output_paths = {"/nonexistent/y"}; },
       "open /nonexistent/y: no such file or directory"},
  };
  for (const auto& f : failing) {
    Config bad = NewDevelopmentConfig();
    f.change(bad);
    EXPECT_EQ(bad.Build(&logger).text(), f.want);
  }
}

}  // namespace
}  // namespace platform::logging

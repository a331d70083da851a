#include "platform/logging/config.h"

#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <map>

#include "platform/logging/console_encoder.h"
#include "platform/logging/logger.h"

namespace platform::logging {

std::string CapitalLevelFormatter(Level level) {
  static constexpr const char* kNames[kLevelCount] = {"DEBUG",  "INFO",  "WARN", "ERROR",
                                                      "DPANIC", "PANIC", "FATAL"};
  const int i = LevelIndex(level);
  return i < 0 ? "UNKNOWN" : kNames[i];
}

std::string ISO8601Time(Time t) {
  using namespace std::chrono;
  // Floor, not truncation toward zero, so that times before the epoch still
  // get a millisecond part in 0..999 that belongs to the right second.
  const auto whole = floor<seconds>(t);
  const int millis = static_cast<int>(duration_cast<milliseconds>(t - whole).count());
  const time_t secs = static_cast<time_t>(whole.time_since_epoch().count());
  struct tm tm;
  localtime_r(&secs, &tm);

  char buf[64];
  int n = snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", tm.tm_year + 1900,
                   tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
  const long offset = tm.tm_gmtoff < 0 ? -tm.tm_gmtoff : tm.tm_gmtoff;
  if (offset == 0) return std::string(buf) + "Z";
  snprintf(buf + n, sizeof buf - n, "%c%02ld%02ld", tm.tm_gmtoff < 0 ? '-' : '+', offset / 3600,
           offset % 3600 / 60);
  return buf;
}

std::string ShortCallerFormatter(const Caller& caller) {
  if (!caller.defined) return "undefined";
  std::string_view file = caller.file;
  // Without a slash before the last one, npos + 1 is 0 and the path stays whole.
  if (size_t last = file.rfind('/'); last != std::string_view::npos && last > 0) {
    file.remove_prefix(file.rfind('/', last - 1) + 1);
  }
  return std::string(file) + ":" + std::to_string(caller.line);
}

EncoderConfig NewDevelopmentEncoderConfig() {
  EncoderConfig c;
  c.time_key = "T";
  c.level_key = "L";
  c.name_key = "N";
  c.caller_key = "C";
  c.message_key = "M";
  c.stacktrace_key = "S";
  c.encode_level = CapitalLevelFormatter;
  c.encode_time = ISO8601Time;
  c.encode_caller = ShortCallerFormatter;
  return c;
}

Config NewDevelopmentConfig() {
  Config c;
  c.min_level = Level::kDebug;
  c.encoding = "console";
  c.encoder_config = NewDevelopmentEncoderConfig();
  return c;
}

namespace {

using Registry = std::map<std::string, EncoderFactory, std::less<>>;

// Built on first use, so that registering from any static initialiser works
// whatever order the initialisers run in.
Registry& TheRegistry() {
  static Registry* registry =
      new Registry{{"console", [](EncoderConfig config, std::unique_ptr<Encoder>* out) {
                      *out = NewConsoleEncoder(std::move(config));
                      return Error();
                    }}};
  return *registry;
}

}  // namespace

Error RegisterEncoder(const std::string& name, EncoderFactory factory) {
  if (name.empty()) return Error("no encoder name specified");
  if (!TheRegistry().emplace(name, std::move(factory)).second) {
    return Error("encoder already registered for name \"" + name + "\"");
  }
  return Error();
}

Error NewEncoder(const std::string& name, EncoderConfig config, std::unique_ptr<Encoder>* out) {
  if (name.empty()) return Error("no encoder name specified");
  auto it = TheRegistry().find(name);
  if (it == TheRegistry().end()) return Error("no encoder registered for name \"" + name + "\"");
  return it->second(std::move(config), out);
}

Error Config::Build(std::shared_ptr<Logger>* logger) const {
  std::unique_ptr<Encoder> encoder;
  if (Error err = NewEncoder(encoding, encoder_config, &encoder); !err.ok()) return err;
  // One output for lines and reports, so that both take the same lock.
  auto stderr_output = std::make_shared<FdOutput>(STDERR_FILENO, "/dev/stderr");
  *logger = std::make_shared<Logger>(std::move(encoder), stderr_output, stderr_output, min_level,
                                     !disable_caller);
  return Error();
}

}  // namespace platform::logging

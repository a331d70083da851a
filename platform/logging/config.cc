#include "platform/logging/config.h"

#include <unistd.h>

#include <map>

#include "platform/logging/logger.h"

namespace platform::logging {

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
  c.encoder_config = NewDevelopmentEncoderConfig();
  return c;
}

namespace {

using Registry = std::map<std::string, EncoderFactory, std::less<>>;

// Built on first use, so that registering from any static initialiser works
// whatever order the initialisers run in.
Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

}  // namespace

Error RegisterEncoder(const std::string& name, EncoderFactory factory) {
  if (!TheRegistry().emplace(name, std::move(factory)).second) {
    return Error("encoder already registered for name \"" + name + "\"");
  }
  return Error();
}

Error NewEncoder(const std::string& name, EncoderConfig config, std::unique_ptr<Encoder>* out) {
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

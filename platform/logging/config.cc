#include "platform/logging/config.h"

#include <unistd.h>

#include <map>

#include "platform/logging/logger.h"

namespace platform::logging {

Config NewDevelopmentConfig() {
  Config c;
  c.min_level = Level::kDebug;
  EncoderConfig& e = c.encoder_config;
  e.time_key = "T";
  e.level_key = "L";
  e.name_key = "N";
  e.caller_key = "C";
  e.message_key = "M";
  e.stacktrace_key = "S";
  e.encode_level = CapitalLevelFormatter;
  e.encode_time = ISO8601Time;
  e.encode_caller = ShortCallerFormatter;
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
                                     /*add_caller=*/true);
  return Error();
}

}  // namespace platform::logging

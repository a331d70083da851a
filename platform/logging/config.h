#ifndef PLATFORM_LOGGING_CONFIG_H_
#define PLATFORM_LOGGING_CONFIG_H_

#include <functional>
#include <memory>
#include <string>

#include "platform/base/error.h"
#include "platform/logging/encoder.h"

namespace platform::logging {

class Logger;

// Everything needed to build a logger: the minimum level and the encoder by
// its registered name with its configuration. Entries carry their call site;
// lines and the logger's own failure reports go to standard error.
struct Config {
  Level min_level = Level::kInfo;
  std::string encoding;
  EncoderConfig encoder_config;

  // Fails when no encoder is registered under `encoding` or its factory
  // fails.
  Error Build(std::shared_ptr<Logger>* logger) const;
};

// Makes an encoder from a configuration, which it receives by value.
using EncoderFactory = std::function<Error(EncoderConfig config, std::unique_ptr<Encoder>* out)>;

// Makes `factory` known under `name`, the value of a logger configuration's
// encoding. Fails for a name already taken. Meant for start-up, before any
// thread that logs exists.
Error RegisterEncoder(const std::string& name, EncoderFactory factory);

// The encoder registered under `name`, made from `config`.
Error NewEncoder(const std::string& name, EncoderConfig config, std::unique_ptr<Encoder>* out);

// The logger preset for development: every level, the encoding left to the
// caller; encoder keys "T" "L" "N" "C" "M" "S" (no function key), capital
// level names, ISO 8601 times with milliseconds, short callers, no separator
// given.
Config NewDevelopmentConfig();

}  // namespace platform::logging

#endif  // PLATFORM_LOGGING_CONFIG_H_

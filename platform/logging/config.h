#ifndef PLATFORM_LOGGING_CONFIG_H_
#define PLATFORM_LOGGING_CONFIG_H_

#include <memory>
#include <string>

#include "platform/base/error.h"
#include "platform/logging/encoder_config.h"
#include "platform/logging/level.h"
#include "platform/logging/logger.h"

namespace platform::logging {

// Everything needed to build a logger: the minimum level, whether entries
// carry their call site, and the encoder by its registered name with its
// configuration. Lines and the logger's own failure reports go to standard
// error.
struct Config {
  Level min_level = Level::kInfo;
  bool disable_caller = false;
  std::string encoding;
  EncoderConfig encoder_config;

  // Fails only when no encoder is registered under `encoding`.
  Error Build(std::shared_ptr<Logger>* logger) const;
};

// The preset for development: every level, callers on, encoding "console"
// with NewDevelopmentEncoderConfig().
Config NewDevelopmentConfig();

}  // namespace platform::logging

#endif  // PLATFORM_LOGGING_CONFIG_H_

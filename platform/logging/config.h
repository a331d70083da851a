#ifndef PLATFORM_LOGGING_CONFIG_H_
#define PLATFORM_LOGGING_CONFIG_H_

#include <memory>
#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/logging/encoder_config.h"
#include "platform/logging/field.h"
#include "platform/logging/level.h"
#include "platform/logging/logger.h"

namespace platform::logging {

// Everything needed to build a logger: level, behaviour, the encoder by its
// registered name with its configuration, and where lines and reports go.
struct Config {
  Level min_level = Level::kInfo;
  bool development = false;
  bool disable_caller = false;
  bool disable_stacktrace = false;
  std::string encoding;
  EncoderConfig encoder_config;
  std::vector<std::string> output_paths;
  std::vector<std::string> error_output_paths;
  std::vector<Field> initial_fields;

  // Looks up the encoder, adds the initial fields to it and opens the
  // outputs. Stacks go on warn entries and above in development, on error
  // entries and above otherwise.
  Error Build(std::shared_ptr<Logger>* logger) const;
};

// The preset for development: every level, development behaviour, callers
// and stacks on, encoding "console" with NewDevelopmentEncoderConfig(),
// lines and reports to "stderr".
Config NewDevelopmentConfig();

}  // namespace platform::logging

#endif  // PLATFORM_LOGGING_CONFIG_H_

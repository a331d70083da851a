#include "platform/logging/config.h"

#include <unistd.h>

#include "platform/logging/logger.h"
#include "platform/logging/registry.h"

namespace platform::logging {

Error Config::Build(std::shared_ptr<Logger>* logger) const {
  std::unique_ptr<Encoder> encoder;
  if (Error err = NewEncoder(encoding, encoder_config, &encoder); !err.ok()) return err;
  // One output for lines and reports, so that both take the same lock.
  auto stderr_output = std::make_shared<FdOutput>(STDERR_FILENO, "/dev/stderr");
  *logger = std::make_shared<Logger>(std::move(encoder), stderr_output, stderr_output, min_level,
                                     !disable_caller);
  return Error();
}

EncoderConfig NewDevelopmentEncoderConfig() {
  EncoderConfig c;
  c.time_key = "T";
  c.level_key = "L";
  c.name_key = "N";
  c.caller_key = "C";
  c.function_key = "";
  c.message_key = "M";
  c.stacktrace_key = "S";
  c.line_ending = "\n";
  c.encode_level = CapitalLevelFormatter;
  c.encode_time = ISO8601Time;
  c.encode_duration = StringDurationFormatter;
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

}  // namespace platform::logging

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
  return EncoderConfig{
      .message_key = "M",
      .level_key = "L",
      .time_key = "T",
      .name_key = "N",
      .caller_key = "C",
      .function_key = "",
      .stacktrace_key = "S",
      .skip_line_ending = false,
      .line_ending = "\n",
      .encode_level = CapitalLevelFormatter,
      .encode_time = ISO8601Time,
      .encode_duration = StringDurationFormatter,
      .encode_caller = ShortCallerFormatter,
      .encode_name = nullptr,
      .console_separator = "",
  };
}

Config NewDevelopmentConfig() {
  Config c;
  c.min_level = Level::kDebug;
  c.encoding = "console";
  c.encoder_config = NewDevelopmentEncoderConfig();
  return c;
}

}  // namespace platform::logging

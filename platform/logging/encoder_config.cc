#include "platform/logging/encoder_config.h"

#include "platform/logging/time_format.h"

namespace platform::logging {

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

}  // namespace platform::logging

#include "platform/logging/config.h"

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
  c.encoding = "console";
  c.encoder_config = NewDevelopmentEncoderConfig();
  return c;
}

}  // namespace platform::logging

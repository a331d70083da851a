#include "platform/logging/encoder_config.h"

#include "platform/logging/time_format.h"

namespace platform::logging {

EncoderConfig NewDevelopmentEncoderConfig() {
  // One initializer rather than assignments: GCC 12 misreads assigning a
  // literal to an empty string as an overlapping copy (-Wrestrict).
  return EncoderConfig{
      .message_key = "M",
      .level_key = "L",
      .time_key = "T",
      .name_key = "N",
      .caller_key = "C",
      .function_key = "",
      .stacktrace_key = "S",
      .line_ending = "\n",
      .encode_level = CapitalLevelFormatter,
      .encode_time = ISO8601Time,
      .encode_duration = StringDurationFormatter,
      .encode_caller = ShortCallerFormatter,
      .encode_name = {},        // names in full
      .console_separator = {},  // the encoder's own
  };
}

}  // namespace platform::logging

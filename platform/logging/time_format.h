#ifndef PLATFORM_LOGGING_TIME_FORMAT_H_
#define PLATFORM_LOGGING_TIME_FORMAT_H_

#include <string>

#include "platform/logging/entry.h"

namespace platform::logging {

// `t` in the process's local zone (TZ, else the system setting) as
// "2024-03-05T14:07:09.123+0800": milliseconds cut, not rounded; the zone is
// "Z" at offset zero, else a sign and hhmm with no colon.
std::string ISO8601Time(Time t);

}  // namespace platform::logging

#endif  // PLATFORM_LOGGING_TIME_FORMAT_H_

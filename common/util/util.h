#ifndef COMMON_UTIL_UTIL_H_
#define COMMON_UTIL_UTIL_H_

#include <string_view>

#include "platform/base/error.h"

namespace common::util {

// The fatal check after every step that can fail. Returns at once, writing
// nothing, when `err` is ok; otherwise logs "<message>:<error text>" at error
// level, writes "panic: <message>\n", an empty line and a trace of the call
// stack to standard error, and ends the process with status 2 at once.
void CheckErr(const platform::Error& err, std::string_view message);

}  // namespace common::util

#endif  // COMMON_UTIL_UTIL_H_

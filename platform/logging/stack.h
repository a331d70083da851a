#ifndef PLATFORM_LOGGING_STACK_H_
#define PLATFORM_LOGGING_STACK_H_

#include <string>

namespace platform::logging {

// The current call stack, one frame a line, without the innermost `skip`
// frames besides this function's own. Symbol names appear when the binary
// exports them; otherwise the lines hold addresses.
std::string CaptureStack(int skip);

// Writes the current call stack to `fd` without allocating memory, for use
// on the way out of a failing process: a line "trace:" and one frame a line.
void WriteStack(int fd);

}  // namespace platform::logging

#endif  // PLATFORM_LOGGING_STACK_H_

#ifndef PLATFORM_LOGGING_STACK_H_
#define PLATFORM_LOGGING_STACK_H_

namespace platform::logging {

// Writes the current call stack to `fd`, for use on the way out of a failing
// process: a line "trace:" and one frame a line, straight to the descriptor.
// Symbol names appear when the binary exports them; otherwise the lines hold
// addresses.
void WriteStack(int fd);

}  // namespace platform::logging

#endif  // PLATFORM_LOGGING_STACK_H_

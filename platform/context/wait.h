#ifndef PLATFORM_CONTEXT_WAIT_H_
#define PLATFORM_CONTEXT_WAIT_H_

#include "platform/base/error.h"
#include "platform/context/context.h"

namespace platform {

// Blocks until `fd` is readable (*readable = true) or `ctx` is done
// (*readable = false); readability wins when both hold. Interrupted polls are
// resumed. Errors read "poll: <description>". Under the root context this
// waits for `fd` alone, without a limit.
Error WaitReadable(int fd, const Context& ctx, bool* readable);

}  // namespace platform

#endif  // PLATFORM_CONTEXT_WAIT_H_

#include "platform/logging/stack.h"

#include <execinfo.h>

#include "platform/base/fd.h"

namespace platform::logging {

void WriteStack(int fd) {
  (void)WriteAll(fd, "trace:\n");  // the trace is the last word: nowhere to report
  constexpr int kMaxFrames = 64;
  void* frames[kMaxFrames];
  int n = backtrace(frames, kMaxFrames);
  // Frame 0 is this function; the reader wants to see who called it.
  if (n > 1) backtrace_symbols_fd(frames + 1, n - 1, fd);
}

}  // namespace platform::logging

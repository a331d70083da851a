#include "platform/logging/stack.h"

#include <execinfo.h>
#include <unistd.h>

namespace platform::logging {

void WriteStack(int fd) {
  static const char kHeader[] = "trace:\n";
  ssize_t ignored = write(fd, kHeader, sizeof kHeader - 1);
  (void)ignored;
  constexpr int kMaxFrames = 64;
  void* frames[kMaxFrames];
  int n = backtrace(frames, kMaxFrames);
  // Frame 0 is this function; the reader wants to see who called it.
  if (n > 1) backtrace_symbols_fd(frames + 1, n - 1, fd);
}

}  // namespace platform::logging

#include "platform/logging/stack.h"

#include <execinfo.h>
#include <stdlib.h>
#include <unistd.h>

namespace platform::logging {

namespace {
constexpr int kMaxFrames = 64;
}  // namespace

std::string CaptureStack(int skip) {
  void* frames[kMaxFrames];
  int n = backtrace(frames, kMaxFrames);
  char** symbols = backtrace_symbols(frames, n);
  std::string out;
  for (int i = skip + 1; i < n; ++i) {
    if (!out.empty()) out.push_back('\n');
    out.append(symbols != nullptr ? symbols[i] : "?");
  }
  free(symbols);
  return out;
}

void WriteStack(int fd) {
  static const char kHeader[] = "trace:\n";
  ssize_t ignored = write(fd, kHeader, sizeof kHeader - 1);
  (void)ignored;
  void* frames[kMaxFrames];
  int n = backtrace(frames, kMaxFrames);
  // Frame 0 is this function; the reader wants to see who called it.
  if (n > 1) backtrace_symbols_fd(frames + 1, n - 1, fd);
}

}  // namespace platform::logging

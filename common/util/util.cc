#include "common/util/util.h"

#include <execinfo.h>
#include <unistd.h>

#include "common/log/log.h"
#include "platform/base/fd.h"

namespace common::util {

void CheckErr(const platform::Error& err, std::string_view message) {
  if (err.ok()) return;
  log::Faultf("%s:%s", message, err.text());
  // A failed write has nowhere left to be reported; the exit status still
  // tells. The trace holds symbol names only where the binary exports them,
  // addresses otherwise.
  (void)platform::WriteAll(STDERR_FILENO, "panic: ");
  (void)platform::WriteAll(STDERR_FILENO, message);
  (void)platform::WriteAll(STDERR_FILENO, "\n\ntrace:\n");
  constexpr int kMaxFrames = 64;
  void* frames[kMaxFrames];
  int n = backtrace(frames, kMaxFrames);
  // Frame 0 is this function; the reader wants to see who called it.
  if (n > 1) backtrace_symbols_fd(frames + 1, n - 1, STDERR_FILENO);
  // Ends the process without running destructors or exit handlers: nothing
  // of the program is cleaned up or undone after a failure.
  _exit(2);
}

}  // namespace common::util

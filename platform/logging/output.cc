#include "platform/logging/output.h"

#include <errno.h>
#include <signal.h>
#include <unistd.h>

namespace platform::logging {

Error FdOutput::Write(std::string_view data) {
  std::lock_guard lock(mu_);
  // Not WriteAll: a write that makes no progress reads "short write" here,
  // and a gone reader ends the process at once unless SIGPIPE is ignored.
  while (!data.empty()) {
    ssize_t n = write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // SIGPIPE would have ended us, but could not: we are PID 1, or it is
      // blocked. An ignored SIGPIPE asks for the error instead.
      if (errno == EPIPE) {
        struct sigaction old;
        if (sigaction(SIGPIPE, nullptr, &old) != 0 || old.sa_handler != SIG_IGN) {
          _exit(128 + SIGPIPE);
        }
      }
      return ErrnoError("write", name_, errno);
    }
    if (n == 0) return Error("write " + name_ + ": short write");
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Error();
}

}  // namespace platform::logging

#ifndef PLATFORM_PROCESS_EXIT_STATUS_H_
#define PLATFORM_PROCESS_EXIT_STATUS_H_

#include <signal.h>

#include "platform/base/error.h"

namespace platform {

// How a reaped child ended: with an exit code, or by a signal that may have
// left a core dump.
struct ExitStatus {
  bool signaled = false;
  int code = 0;   // the exit code, when not signaled
  int signo = 0;  // the ending signal, when signaled
  bool core_dumped = false;

  // Decodes the report of waitid(..., WEXITED).
  static ExitStatus FromSiginfo(const siginfo_t& info);
};

// The result a run reports for `status`: ok for exit code 0, else
// "exit status <n>" or "signal: <name>" with " (core dumped)" when a core
// was left.
Error StatusError(const ExitStatus& status);

}  // namespace platform

#endif  // PLATFORM_PROCESS_EXIT_STATUS_H_

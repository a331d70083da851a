#include "platform/process/signal_name.h"

namespace platform {

namespace {

// Indexed by signal number; the names are fixed so they never follow the
// C library's or the locale's wording.
constexpr const char* kNames[] = {
    nullptr,
    "hangup",
    "interrupt",
    "quit",
    "illegal instruction",
    "trace/breakpoint trap",
    "aborted",
    "bus error",
    "floating point exception",
    "killed",
    "user defined signal 1",
    "segmentation fault",
    "user defined signal 2",
    "broken pipe",
    "alarm clock",
    "terminated",
    "stack fault",
    "child exited",
    "continued",
    "stopped (signal)",
    "stopped",
    "stopped (tty input)",
    "stopped (tty output)",
    "urgent I/O condition",
    "CPU time limit exceeded",
    "file size limit exceeded",
    "virtual timer expired",
    "profiling timer expired",
    "window changed",
    "I/O possible",
    "power failure",
    "bad system call",
};

}  // namespace

std::string SignalName(int signo) {
  constexpr int kCount = sizeof(kNames) / sizeof(kNames[0]);
  if (signo > 0 && signo < kCount) return kNames[signo];
  return "signal " + std::to_string(signo);
}

}  // namespace platform

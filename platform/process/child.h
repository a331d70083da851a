#ifndef PLATFORM_PROCESS_CHILD_H_
#define PLATFORM_PROCESS_CHILD_H_

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/process/exit_status.h"

namespace platform {

// A child process started from a program file and held by a pidfd, so that
// signalling and reaping can never reach a process that reused its pid.
//
// The child shares the program's environment, working directory, process
// group and descriptors 0, 1 and 2; the program opens every other
// descriptor close-on-exec, so nothing else is passed on. It must be waited for.
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Closes the handle only; the process is neither signalled nor reaped.
  ~Child();

  // Starts `path` with the argument vector `argv`. On failure no child
  // exists and the error reads "fork/exec <path>: <description>"; an
  // argument holding a zero byte gives "invalid argument".
  Error Start(const std::string& path, const std::vector<std::string>& argv);

  pid_t pid() const { return pid_; }
  // Readable once the child has ended; -1 before Start.
  int pidfd() const { return pidfd_; }

  // Sends `signo` to the child alone. Returns 0 when the signal was accepted,
  // otherwise the error number (ESRCH: the child has already gone).
  int Signal(int signo);

  // Blocks until the child has ended and reaps it. Errors read
  // "waitid: <description>".
  Error Wait(ExitStatus* status);

 private:
  pid_t pid_ = -1;
  int pidfd_ = -1;
};

}  // namespace platform

#endif  // PLATFORM_PROCESS_CHILD_H_

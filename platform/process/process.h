#ifndef PLATFORM_PROCESS_PROCESS_H_
#define PLATFORM_PROCESS_PROCESS_H_

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/fd.h"
#include "platform/context/context.h"

namespace platform {

// How long a child gets to end after a termination signal has been passed
// on to it, before its whole tree is killed.
inline constexpr std::chrono::seconds kSignalGrace{3};

// The time limit of killing and reaping what a killed run left behind.
inline constexpr std::chrono::seconds kCleanupLimit{5};

// Start-up of the program, before anything else: opens /dev/null on any of
// descriptors 0-2 that is closed, notes the signal mask for the child,
// ignores SIGXFSZ (a write over the size limit then fails with EFBIG), and
// handles SIGTERM, SIGINT, SIGHUP and SIGQUIT: while a child runs the signal
// is passed on to it (see Child::Wait); otherwise it takes its default
// effect, also as PID 1, where the kernel would drop it. Signals that were
// ignored when the program started stay ignored, in the child too.
void SetUpProcess();

// The lower-case name of signal `signo` as shown in "signal: ..." results:
// "killed" for 9; numbers outside the table give "signal <n>".
std::string SignalName(int signo);

// The result for a child's end reported by waitid(): none for exit status 0,
// "exit status <n>", or "signal: <name>" and " (core dumped)" after a core.
Error StatusError(const siginfo_t& info);

// One child process: spawned with explicit attributes, watched against a
// context and the program's termination signals, killed, reaped, and its
// leftovers taken along when it was killed.
//
// The child gets the program's environment, working directory, process
// group and descriptors 0-2, and nothing else: every other descriptor is
// closed, the signal mask is the one the program started with, and signals
// the program ignores for itself are back at their default.
class Child {
 public:
  // Test seams; the program keeps the defaults.
  struct Options {
    bool classic_wait = false;  // as if the kernel refused pidfds
    std::chrono::milliseconds grace = kSignalGrace;
    int kill_error = 0;  // when set, the context's kill fails with this error number
    void (*before_kill)(pid_t) = nullptr;  // runs before the context's kill, holding the lock
  };

  Child() = default;
  explicit Child(Options options) : options_(options) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // A child that was never waited for is killed and reaped.
  ~Child();

  // Starts `path` with the argument vector `argv`. On failure no child
  // exists and the error reads "fork/exec <path>: <description>"; an
  // argument holding a zero byte gives "invalid argument".
  Error Start(const std::string& path, const std::vector<std::string>& argv);

  // Waits for the child to end and reaps it, with no time limit of its own.
  // When `ctx` is done first the child alone gets SIGKILL. A termination
  // signal to the program is passed on to the child, which gets the grace to
  // end before SIGKILL; then, with the child reaped and its leftovers gone,
  // the program ends by that signal. While it waits, orphans handed to the
  // program are reaped; after a kill, every process the child left behind is
  // killed and reaped too, within kCleanupLimit.
  //
  // Returns the child's own result (see StatusError); when that is none, the
  // context's reason if the kill reached the child, or "exec: canceling Cmd:
  // <description>" if it was refused. Failed waiting reads "waitid: ...".
  Error Wait(const Context& ctx);

  pid_t pid() const { return pid_; }

 private:
  static void* WatchThread(void* self);
  void Watch();
  [[nodiscard]] int SendLocked(int signo);
  void KillForContext(const Error& reason);
  Error WaitEnded();
  Error Reap(siginfo_t* info);
  void BeginRun();
  void EndRun();

  const Options options_;
  pid_t pid_ = -1;
  bool reaped_ = false;
  const Context* ctx_ = nullptr;
  Fd stop_fd_;  // tells the watcher that the child has ended
  sigset_t caller_mask_;

  // Shared by the waiting side and the watcher.
  std::mutex mu_;
  Fd pidfd_;               // none also after the kernel refused it
  bool finished_ = false;  // ended, not yet reaped: no signal may be sent now
  bool killed_ = false;    // leftovers must go
  Error report_;

  // What the run changed in the process, put back at its end.
  bool in_run_ = false;
  int old_subreaper_ = 0;
  bool subreaper_changed_ = false;
  struct sigaction old_sigchld_ = {};
};

}  // namespace platform

#endif  // PLATFORM_PROCESS_PROCESS_H_

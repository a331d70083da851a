#ifndef PLATFORM_PROCESS_PROCESS_H_
#define PLATFORM_PROCESS_PROCESS_H_

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/fd.h"
#include "platform/context/context.h"

namespace platform {

// A child's time to end after a termination signal passed on to it.
inline constexpr std::chrono::seconds kSignalGrace{3};
// The time limit of killing and reaping what a killed run left behind.
inline constexpr std::chrono::seconds kCleanupLimit{5};
// The most standard output a run captures; more fails it and kills the child.
inline constexpr size_t kOutputLimit = size_t{64} << 20;
// How much of a teed standard error a run keeps: its last bytes.
inline constexpr size_t kErrorTail = size_t{64} << 10;

// Where a child's standard output and error go: with a pointer set, through
// a pipe the run reads, else to the program's own descriptor as it is.
struct Output {
  std::string* stdout_text = nullptr;  // captured whole
  std::string* stderr_tail = nullptr;  // teed on to ours; its last kErrorTail bytes kept
};

// Start-up, before anything else: opens /dev/null on any closed descriptor
// 0-2, notes the signal mask for the child, ignores SIGXFSZ (an oversize
// write then fails with EFBIG). Outside a run SIGTERM, SIGINT, SIGHUP and
// SIGQUIT keep their default effect, which as PID 1 a handler stands in
// for. Signals ignored at start stay ignored, in the child too.
void SetUpProcess();

// The lower-case name of signal `signo` as shown in "signal: ..." results:
// "killed" for 9; numbers outside the table give "signal <n>".
std::string SignalName(int signo);

// The result for a child's end reported by waitid(): none for exit status 0,
// "exit status <n>", or "signal: <name>" and " (core dumped)" after a core.
Error StatusError(const siginfo_t& info);

// Waits for `duration` (on the context's clock) under `ctx`: no error once
// it has passed, else `ctx`'s reason or "<call>: <description>" (signalfd,
// poll). A termination signal ends the program by that signal at once.
Error Pause(std::chrono::nanoseconds duration, const Context& ctx);

// One child, watched against a context and the termination signals, killed
// and reaped. Runs on the calling thread; other threads must block the
// termination signals and SIGCHLD (the run reads them from a signalfd). The
// child gets our environment, directory, process group, descriptors 0-2
// alone, the mask SetUpProcess noted, and what we ignore at its default.
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // A child that was never waited for is killed and reaped.
  ~Child();

  // Starts `path` with `argv`. On failure no child exists and the error is
  // "fork/exec <path>: <description>" (a zero byte: "invalid argument") or
  // "pipe: <description>". Until Wait ends the termination signals and
  // SIGCHLD are blocked, and SIGPIPE while stderr is teed (a gone reader
  // ends the program after the run, not amid it). `output`'s strings are
  // emptied here, filled by Wait, and must outlive it.
  Error Start(const std::string& path, const std::vector<std::string>& argv,
              const Output& output = {});

  // Waits for the child to end and reaps it. When `ctx` is done first the
  // child gets SIGKILL; a termination signal is passed on, with kSignalGrace
  // before SIGKILL, and then ends the program. Orphans are reaped meanwhile;
  // after a kill all the child left behind goes too, within kCleanupLimit.
  // Streams are read as they come, after the child's end only what its pipes
  // hold then: a descendant keeping them open cannot hold the run. Output
  // over kOutputLimit ("standard output over 64 MiB") or failed allocation
  // ("cannot allocate memory") kills the child; a teed byte our stderr
  // refuses is dropped.
  // Returns the child's own result (see StatusError); when that is none, the
  // context's reason if the kill reached the child, or "exec: canceling Cmd:
  // <description>" if it was refused. Failed waiting kills the child and
  // reads "<call>: <description>" (waitid, poll, signalfd).
  Error Wait(const Context& ctx);

 private:
  int WaitChild(siginfo_t* info, int options);
  int Send(int signo);
  void EndRun(int signo);  // puts back what Start changed, then dies by `signo` if any

  pid_t pid_ = -1;
  bool reaped_ = false;
  Fd pidfd_;  // none also after the kernel refused it
  Output output_;
  Fd out_, err_;  // the read ends of the pipes for `output_`

  // What the run changed in the process, put back at its end.
  sigset_t taken_;  // the signals the run takes from its signalfd
  sigset_t caller_mask_;
  int old_subreaper_ = 0;
  struct sigaction old_sigchld_ = {};
};

}  // namespace platform

#endif  // PLATFORM_PROCESS_PROCESS_H_

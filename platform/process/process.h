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

// How long a child gets to end after a termination signal has been passed
// on to it, before its whole tree is killed.
inline constexpr std::chrono::seconds kSignalGrace{3};

// The time limit of killing and reaping what a killed run left behind.
inline constexpr std::chrono::seconds kCleanupLimit{5};

// The most of a child's standard output that a run captures; more fails
// the run and kills the child.
inline constexpr size_t kOutputLimit = size_t{64} << 20;

// How much of a teed standard error a run keeps: its last bytes.
inline constexpr size_t kErrorTail = size_t{64} << 10;

// Where a child's standard output and error go: with a pointer set, through
// a pipe the run reads, else to the program's own descriptor as it is.
struct Output {
  // Standard output, captured whole (up to kOutputLimit).
  std::string* stdout_text = nullptr;
  // Standard error, copied on to the program's own as it comes; the last
  // kErrorTail bytes are kept here.
  std::string* stderr_tail = nullptr;
};

// Start-up of the program, before anything else: opens /dev/null on any of
// descriptors 0-2 that is closed, notes the signal mask for the child,
// ignores SIGXFSZ (a write over the size limit then fails with EFBIG), and
// leaves SIGTERM, SIGINT, SIGHUP and SIGQUIT their default effect outside a
// run (see Child::Wait for what they do during one); as PID 1, where the
// kernel would drop them, a handler ends the process as the signal would.
// Signals ignored when the program started stay ignored, in the child too.
void SetUpProcess();

// The lower-case name of signal `signo` as shown in "signal: ..." results:
// "killed" for 9; numbers outside the table give "signal <n>".
std::string SignalName(int signo);

// The result for a child's end reported by waitid(): none for exit status 0,
// "exit status <n>", or "signal: <name>" and " (core dumped)" after a core.
Error StatusError(const siginfo_t& info);

// Waits for `duration` under `ctx`: no error once it has passed, `ctx`'s
// reason when that ends first, "<call>: <description>" (signalfd, poll) when
// the wait cannot be made. A termination signal ends the program by that
// signal at once, as it does after a run (there is no child to wait for);
// the duration runs on the context's clock, so tests shorten it there.
Error Pause(std::chrono::nanoseconds duration, const Context& ctx);

// One child process: spawned with explicit attributes, watched against a
// context and the program's termination signals, killed, reaped, and its
// leftovers taken along when it was killed. All of it runs on the calling
// thread, which must be the program's only one, or the others must block
// the termination signals and SIGCHLD: the run takes them from a signalfd.
//
// The child gets the program's environment, working directory, process
// group and descriptors 0-2, and nothing else: every other descriptor is
// closed, the signal mask is the one SetUpProcess noted (else empty), and
// signals the program ignores for itself are back at their default.
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // A child that was never waited for is killed and reaped.
  ~Child();

  // Starts `path` with the argument vector `argv`. On failure no child
  // exists and the error reads "fork/exec <path>: <description>"; an
  // argument holding a zero byte gives "invalid argument"; a pipe that cannot
  // be made, "pipe: <description>". From here to the end of Wait the
  // termination signals and SIGCHLD are blocked, and SIGPIPE too while
  // standard error is teed (a gone reader then ends the program once the
  // run is over, not amid it). The strings `output` names are emptied here
  // and filled by Wait; they must outlive it.
  Error Start(const std::string& path, const std::vector<std::string>& argv,
              const Output& output = {});

  // Waits for the child to end and reaps it, with no time limit of its own.
  // When `ctx` is done first the child alone gets SIGKILL. A termination
  // signal to the program is passed on to the child, which gets kSignalGrace
  // to end before SIGKILL; then, with the child reaped and its leftovers
  // gone, the program ends by that signal. While it waits, orphans handed to
  // the program are reaped; after a kill, every process the child left
  // behind is killed and reaped too, within kCleanupLimit.
  //
  // Captured and teed streams are read as they come. Once the child has
  // ended, what its pipes hold then is read, and no more: a descendant that
  // keeps them open cannot hold the run. Standard output over kOutputLimit
  // kills the child and gives "standard output over 64 MiB"; an allocation
  // failure while reading kills it too and gives "cannot allocate memory".
  // A teed byte the program's standard error refuses is dropped, not kept.
  //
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

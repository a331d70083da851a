#include "platform/process/process.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <new>

extern char** environ;

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTerminationSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

// Fixed names, never the C library's or the locale's; three to a row.
// clang-format off
constexpr const char* kSignalNames[] = {
    /*  0 */ nullptr, "hangup", "interrupt",
    /*  3 */ "quit", "illegal instruction", "trace/breakpoint trap",
    /*  6 */ "aborted", "bus error", "floating point exception",
    /*  9 */ "killed", "user defined signal 1", "segmentation fault",
    /* 12 */ "user defined signal 2", "broken pipe", "alarm clock",
    /* 15 */ "terminated", "stack fault", "child exited",
    /* 18 */ "continued", "stopped (signal)", "stopped",
    /* 21 */ "stopped (tty input)", "stopped (tty output)", "urgent I/O condition",
    /* 24 */ "CPU time limit exceeded", "file size limit exceeded", "virtual timer expired",
    /* 27 */ "profiling timer expired", "window changed", "I/O possible",
    /* 30 */ "power failure", "bad system call"
};
// clang-format on

sigset_t startMask;         // empty unless SetUpProcess noted it
sigset_t ignoredByProgram;  // handed back to the child at their default

// Takes the signal's default effect, or as PID 1 (where the kernel drops
// it) exits as if it had. Async-signal-safe: also PID 1's handler.
[[noreturn]] void DieBySignal(int signo) {
  signal(signo, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signo);
  raise(signo);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  _exit(128 + signo);
}

bool Ignored(int signo) {
  struct sigaction old;
  return sigaction(signo, nullptr, &old) == 0 && old.sa_handler == SIG_IGN;
}

// The termination signals the program does not ignore, plus `extra`.
sigset_t TakenSignals(int extra) {
  sigset_t set;
  sigemptyset(&set);
  if (extra != 0) sigaddset(&set, extra);
  for (int signo : kTerminationSignals) {
    if (!Ignored(signo)) sigaddset(&set, signo);
  }
  return set;
}

// Reaps every ended child but `keep` and says whether any child is left.
bool ReapEnded(pid_t keep) {
  for (;;) {
    siginfo_t info = {};
    if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT | __WALL) != 0) return false;
    if (info.si_pid == 0 || info.si_pid == keep) return true;
    waitpid(info.si_pid, nullptr, __WALL | WNOHANG);
  }
}

// Only our own unreaped child can be waited for, so whatever a pid number
// means in the /proc at hand, nothing else is signalled.
bool KillIfChild(long pid) {
  siginfo_t info = {};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT | __WALL) == 0 &&
         kill(static_cast<pid_t>(pid), SIGKILL) == 0;
}

// Where /proc shows none of our children, asks about every pid number:
// first those after ours up to the usual wrap (32768), where descendants
// mostly are, then the rest; stops once no child is left.
void KillChildrenByScan(Clock::time_point end) {
  long pid_max = 4194304;  // the kernel's highest
  if (Fd fd(open("/proc/sys/kernel/pid_max", O_RDONLY | O_CLOEXEC)); fd.valid()) {
    char text[32] = {};
    if (read(fd.get(), text, sizeof text - 1) > 0 && atol(text) > 0) pid_max = atol(text);
  }
  const long self = getpid();
  const long wrap = self < 32768 ? std::min(pid_max, 32768L) : pid_max;
  const long ranges[3][2] = {{self + 1, wrap}, {2, self}, {wrap, pid_max}};
  long asked = 0;
  bool killed_any = false;
  for (const auto& [from, to] : ranges) {
    for (long pid = from; pid < to; ++pid) {
      killed_any = KillIfChild(pid) || killed_any;
      // Orphans of the killed come to us with numbers mostly passed: after
      // a kill the next round starts afresh rather than go on.
      if (++asked % 4096 == 0 && (!ReapEnded(-1) || killed_any || Clock::now() >= end)) return;
    }
  }
}

// Kills and reaps every child, again and again until none is left, so that
// orphans handed over meanwhile go as well; gives up at kCleanupLimit.
void KillAndReapLeftovers() {
  const Clock::time_point end = Clock::now() + kCleanupLimit;
  for (;;) {
    int killed = 0;
    if (DIR* dir = opendir("/proc")) {
      while (struct dirent* entry = readdir(dir)) {
        const long pid = atol(entry->d_name);
        if (pid > 0 && KillIfChild(pid)) ++killed;
      }
      closedir(dir);
    }
    // /proc may be absent, hidden (hidepid) or another pid namespace's.
    if (killed == 0 && ReapEnded(-1)) KillChildrenByScan(end);
    if (!ReapEnded(-1) || Clock::now() >= end) return;
    usleep(1000);  // the killed take a moment to end
  }
}

// Empties the signalfd: the first termination signal, or 0 (SIGCHLD wakes).
int TakeSignal(int fd) {
  int first = 0;
  struct signalfd_siginfo info;
  while (read(fd, &info, sizeof info) == sizeof info) {
    if (first == 0 && info.ssi_signo != SIGCHLD) first = static_cast<int>(info.ssi_signo);
  }
  return first;
}

// A context without a timer (none could be made) is looked at often.
bool Untimed(const Context& c) { return c.CanBeDone() && c.DoneFd() < 0; }

// What a pipe holds now (0 for none), the most a drain reads of it.
size_t Held(const Fd& fd) {
  int n = 0;
  return fd.valid() && ioctl(fd.get(), FIONREAD, &n) == 0 && n > 0 ? static_cast<size_t>(n) : 0;
}

// One read of at most `max` bytes, which poll said will not block; closes
// `fd` at its end or when reading fails. Returns the count.
size_t ReadSome(Fd& fd, char* buf, size_t max) {
  const ssize_t n = read(fd.get(), buf, max);
  if (n > 0) return static_cast<size_t>(n);
  if (n == 0 || errno != EINTR) fd.Reset();
  return 0;
}

// ReadSome appended to `text`, counted off `*left`; the error that stops
// the run, if any. Out of line: the plain wait needs no buffer.
[[gnu::noinline]] Error AppendSome(Fd& fd, std::string& text, size_t* left) {
  char buf[65536];
  const size_t n = ReadSome(fd, buf, std::min(sizeof buf, *left));
  *left -= n;
  try {
    if (text.size() + n > kOutputLimit) {
      return Error("standard output over " + std::to_string(kOutputLimit >> 20) + " MiB");
    }
    text.append(buf, n);
  } catch (const std::bad_alloc&) {
    return Error(ErrnoText(ENOMEM));
  }
  return Error();
}

}  // namespace

Error Pause(std::chrono::nanoseconds duration, const Context& ctx) {
  const sigset_t taken = TakenSignals(0);
  sigset_t old;
  sigprocmask(SIG_BLOCK, &taken, &old);
  Fd sigfd(signalfd(-1, &taken, SFD_CLOEXEC | SFD_NONBLOCK));
  Error result = sigfd.valid() ? Error() : ErrnoError("signalfd", errno);
  const Context timer = WithTimeout(duration).first;
  int signo = 0;
  while (result.ok() && signo == 0) {
    if (result = ctx.Err(); !result.ok() || !timer.Err().ok()) break;
    struct pollfd fds[3] = {
        {sigfd.get(), POLLIN, 0}, {ctx.DoneFd(), POLLIN, 0}, {timer.DoneFd(), POLLIN, 0}};
    if (poll(fds, 3, Untimed(ctx) || Untimed(timer) ? 50 : -1) < 0 && errno != EINTR) {
      result = ErrnoError("poll", errno);
    } else {
      signo = TakeSignal(sigfd.get());
    }
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
  if (signo != 0) DieBySignal(signo);
  return result;
}

void SetUpProcess() {
  for (int fd = 0; fd <= 2; ++fd) {
    // The lowest free descriptor is `fd` itself, and is kept: no holder here.
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) (void)open("/dev/null", O_RDWR);
  }
  sigprocmask(SIG_SETMASK, nullptr, &startMask);
  if (!Ignored(SIGXFSZ) && signal(SIGXFSZ, SIG_IGN) != SIG_ERR) {
    sigaddset(&ignoredByProgram, SIGXFSZ);
  }
  if (getpid() != 1) return;  // elsewhere the default effect needs no help
  struct sigaction act = {};
  act.sa_handler = DieBySignal;
  sigfillset(&act.sa_mask);
  for (int signo : kTerminationSignals) {
    if (!Ignored(signo)) sigaction(signo, &act, nullptr);  // ignored stays so
  }
}

std::string SignalName(int signo) {
  if (signo > 0 && signo < static_cast<int>(std::size(kSignalNames))) return kSignalNames[signo];
  return "signal " + std::to_string(signo);
}

Error StatusError(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED && info.si_status == 0) return Error();
  if (info.si_code == CLD_EXITED) return Error("exit status " + std::to_string(info.si_status));
  std::string text = "signal: " + SignalName(info.si_status);
  if (info.si_code == CLD_DUMPED) text += " (core dumped)";
  return Error(std::move(text));
}

Child::~Child() {
  if (pid_ <= 0 || reaped_) return;
  kill(pid_, SIGKILL);
  siginfo_t info;
  (void)WaitChild(&info, WEXITED);  // a destructor has no one to tell
  EndRun(0);
}

void Child::EndRun(int signo) {
  sigaction(SIGCHLD, &old_sigchld_, nullptr);
  prctl(PR_SET_CHILD_SUBREAPER, static_cast<unsigned long>(old_subreaper_), 0, 0, 0);
  sigprocmask(SIG_SETMASK, &caller_mask_, nullptr);
  if (signo != 0) DieBySignal(signo);
}

Error Child::Start(const std::string& path, const std::vector<std::string>& argv,
                   const Output& output) {
  if (HasZeroByte(path) || std::any_of(argv.begin(), argv.end(), HasZeroByte)) {
    return ErrnoError("fork/exec", path, EINVAL);
  }
  output_ = output;
  if (output.stdout_text != nullptr) output.stdout_text->clear();
  if (output.stderr_tail != nullptr) output.stderr_tail->clear();
  try {
    // Room for the tail and one read: Wait then never allocates for it.
    if (output.stderr_tail != nullptr) output.stderr_tail->reserve(kErrorTail + PIPE_BUF);
  } catch (const std::bad_alloc&) {
    return Error(ErrnoText(ENOMEM));
  }
  int fds[4] = {-1, -1, -1, -1};  // the read and write ends for stdout, then stderr
  const bool no_pipe = (output.stdout_text != nullptr && pipe2(fds, O_CLOEXEC) != 0) ||
                       (output.stderr_tail != nullptr && pipe2(fds + 2, O_CLOEXEC) != 0);
  const int pipe_err = errno;
  out_ = Fd(fds[0]);
  err_ = Fd(fds[2]);
  Fd out_write(fds[1]), err_write(fds[3]);
  if (no_pipe) {
    out_.Reset();
    return ErrnoError("pipe", pipe_err);
  }
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setsigmask(&attr, &startMask);
  posix_spawnattr_setsigdefault(&attr, &ignoredByProgram);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out_write.valid()) posix_spawn_file_actions_adddup2(&actions, out_write.get(), STDOUT_FILENO);
  if (err_write.valid()) posix_spawn_file_actions_adddup2(&actions, err_write.get(), STDERR_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

  // The run's signals, blocked, wait in its signalfd for the one poll.
  taken_ = TakenSignals(SIGCHLD);
  sigset_t blocked = taken_;
  if (err_.valid()) sigaddset(&blocked, SIGPIPE);
  sigprocmask(SIG_BLOCK, &blocked, &caller_mask_);
  // Orphans of the child come to us, so a killed run can take them along.
  prctl(PR_GET_CHILD_SUBREAPER, &old_subreaper_, 0, 0, 0);
  prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  // Undoes an ignored SIGCHLD or SA_NOCLDWAIT: the kernel would reap it.
  struct sigaction act = {};  // an empty mask
  act.sa_handler = SIG_DFL;
  act.sa_flags = SA_NOCLDSTOP;
  sigaction(SIGCHLD, &act, &old_sigchld_);

  // posix_spawn reports a failed exec as its result, with the child gone.
  pid_t pid = -1;
  int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    out_.Reset();
    err_.Reset();
    EndRun(0);
    return ErrnoError("fork/exec", path, rc);
  }
  pid_ = pid;
  pidfd_ = Fd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  return Error();
}

// waitid() on the child, by pidfd while the kernel takes that; 0 or errno.
int Child::WaitChild(siginfo_t* info, int options) {
  for (;;) {
    *info = {};
    const bool by_pidfd = pidfd_.valid();
    const id_t id = static_cast<id_t>(by_pidfd ? pidfd_.get() : pid_);
    if (waitid(by_pidfd ? P_PIDFD : P_PID, id, info, options) == 0) return 0;
    // How a kernel or a seccomp profile says "no pidfds here".
    if (by_pidfd && (errno == ENOSYS || errno == EPERM || errno == EINVAL)) {
      pidfd_.Reset();
    } else if (errno != EINTR) {
      return errno;
    }
  }
}

// Signals the child, through its pidfd while the kernel takes that. Until
// Wait reaps it, its pid is its own: no signal can reach a reused pid.
int Child::Send(int signo) {
  const bool sent =
      (pidfd_.valid() && syscall(SYS_pidfd_send_signal, pidfd_.get(), signo, nullptr, 0) == 0) ||
      kill(pid_, signo) == 0;
  return sent ? 0 : errno;
}

Error Child::Wait(const Context& ctx) {
  Fd sigfd(signalfd(-1, &taken_, SFD_CLOEXEC | SFD_NONBLOCK));
  const char* failed = sigfd.valid() ? nullptr : "signalfd";  // the call that broke the wait
  int err = errno;
  int signo = 0;          // the termination signal passed on
  bool killed = false;    // leftovers must go
  Context watched = ctx;  // the root once its end has been acted on
  Context grace;          // the child's time to end after `signo`
  Error report;
  siginfo_t info = {};
  // The streams read: no bound before the child's end, then what its pipes held.
  bool ended = false;
  size_t out_left = SIZE_MAX, err_left = SIZE_MAX;
  Error captured;      // why reading them stopped the run
  char tee[PIPE_BUF];  // read from the child, not yet written on
  size_t tee_from = 0, tee_to = 0;
  bool tee_refused = false;  // our standard error takes no more
  while (failed == nullptr) {
    if (Error reason = watched.Err(); !reason.ok()) {
      watched = Context();
      const int rc = Send(SIGKILL);
      killed = killed || rc == 0;
      report = rc == 0 ? reason : Error("exec: canceling Cmd: " + ErrnoText(rc));
    }
    if (!grace.Err().ok()) {
      grace = Context();
      (void)Send(SIGKILL);  // a refusal leaves the child to end by itself, as it may
    }
    if (!ended && (err = WaitChild(&info, WEXITED | WNOHANG | WNOWAIT)) != 0) {
      failed = "waitid";
      break;
    }
    if (!ended && info.si_pid != 0) {
      ended = true;
      out_left = Held(out_);
      err_left = Held(err_);
    }
    if (ended && (killed || (out_left == 0 && err_left == 0 && tee_from == tee_to))) break;
    ReapEnded(pid_);  // orphans handed to us
    struct pollfd fds[7] = {{sigfd.get(), POLLIN, 0},
                            {ended ? -1 : pidfd_.get(), POLLIN, 0},
                            {watched.DoneFd(), POLLIN, 0},
                            {grace.DoneFd(), POLLIN, 0},
                            {out_left > 0 ? out_.get() : -1, POLLIN, 0},
                            {tee_from == tee_to && err_left > 0 ? err_.get() : -1, POLLIN, 0},
                            {tee_from < tee_to ? STDERR_FILENO : -1, POLLOUT, 0}};
    if (poll(fds, 7, Untimed(watched) || Untimed(grace) ? 50 : -1) < 0 && errno != EINTR) {
      failed = "poll";
      err = errno;
      break;
    }
    if (int got = TakeSignal(sigfd.get()); got != 0 && signo == 0) {
      signo = got;
      killed = true;
      (void)Send(signo);  // likewise
      grace = WithTimeout(kSignalGrace).first;
    }
    if (fds[4].revents != 0 &&
        !(captured = AppendSome(out_, *output_.stdout_text, &out_left)).ok()) {
      out_.Reset();
      err_.Reset();
      killed = Send(SIGKILL) == 0 || killed;
    }
    if (fds[5].revents != 0) {
      const size_t n = ReadSome(err_, tee, std::min(sizeof tee, err_left));
      err_left -= n;
      std::string& tail = *output_.stderr_tail;  // reserved by Start: no allocation
      tail.append(tee, n);
      if (tail.size() > kErrorTail) tail.erase(0, tail.size() - kErrorTail);
      tee_from = 0;
      tee_to = tee_refused ? 0 : n;
    }
    // At most PIPE_BUF bytes: a writable pipe takes them whole, never blocking.
    if (fds[6].revents != 0) {
      const ssize_t n = write(STDERR_FILENO, tee + tee_from, tee_to - tee_from);
      if (n > 0) {
        tee_from += static_cast<size_t>(n);
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        tee_refused = true;
        tee_from = tee_to;
      }
    }
  }
  out_.Reset();
  err_.Reset();
  // Without a working wait no limit can be kept: end the child now.
  if (failed != nullptr && Send(SIGKILL) == 0) killed = true;
  const int reap_err = WaitChild(&info, WEXITED);
  reaped_ = true;
  // A signal that came once nothing could be passed on still ends us.
  if (signo == 0) signo = TakeSignal(sigfd.get());
  // The shell need not exec its last command, so the real work may still
  // run as a grandchild: a kill must end that too.
  if (killed || signo != 0) KillAndReapLeftovers();
  EndRun(signo);

  if (failed != nullptr) return ErrnoError(failed, err);
  if (reap_err != 0) return ErrnoError("waitid", reap_err);
  // Its kill made the child's end; the reason is the stream's.
  if (!captured.ok()) return captured;
  // The child's own failure wins over the report of the kill.
  if (Error own = StatusError(info); !own.ok()) return own;
  return report;
}

}  // namespace platform

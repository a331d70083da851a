#include "platform/process/process.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>

extern char** environ;

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTerminationSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

// Fixed names, so that they never follow the C library's or the locale's
// wording; indexed by signal number.
constexpr const char* kSignalNames[] = {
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

// Process-wide signal state. The handler only reads `running` and writes
// `pendingSignal` and the wake-up pipe, which is made once and never closed,
// so a late signal can never write into a reused descriptor.
std::atomic<bool> running{false};
std::atomic<int> pendingSignal{0};
sigset_t startMask;
bool startMaskKnown = false;
sigset_t ignoredByProgram;  // handed back to the child at their default

int WakeWriteFd();

// Takes the signal's default effect; where the kernel drops that (PID 1),
// ends the process as the signal would have. Async-signal-safe.
[[noreturn]] void DieBySignal(int signo) {
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  sigaction(signo, &dfl, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signo);
  raise(signo);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  _exit(128 + signo);
}

void OnSignal(int signo) {
  const int saved = errno;
  if (signo != SIGCHLD) {
    if (!running.load()) DieBySignal(signo);
    int expected = 0;
    pendingSignal.compare_exchange_strong(expected, signo);
  }
  const char byte = 1;
  ssize_t n = write(WakeWriteFd(), &byte, 1);
  (void)n;  // a full pipe already wakes the watcher
  errno = saved;
}

// The wake-up pipe: [0] is polled by the watcher, [1] written by OnSignal.
const int* WakePipe() {
  static int fds[2] = {-1, -1};
  static const bool made = pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0;
  (void)made;
  return fds;
}
int WakeWriteFd() { return WakePipe()[1]; }

int PidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

int PidfdSendSignal(int pidfd, int signo) {
  return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, signo, nullptr, 0));
}

// Errors by which a kernel or a seccomp profile says "no pidfds here".
bool PidfdRefused(int err) { return err == ENOSYS || err == EPERM || err == EINVAL; }

// Whether the program has a child that is still alive.
bool HasLiveChild() {
  siginfo_t info = {};
  return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT | __WALL) == 0 && info.si_pid == 0;
}

// Kills every child that /proc shows and returns how many; -1 when /proc
// cannot be read.
int KillChildrenFromProc() {
  DIR* dir = opendir("/proc");
  if (dir == nullptr) return -1;
  int killed = 0;
  const pid_t self = getpid();
  char path[300];
  char stat[512];
  while (struct dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (name[0] < '1' || name[0] > '9') continue;
    snprintf(path, sizeof path, "/proc/%s/stat", name);
    Fd fd(open(path, O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) continue;
    ssize_t n = read(fd.get(), stat, sizeof stat - 1);
    if (n <= 0) continue;
    stat[n] = '\0';
    // "<pid> (<comm>) <state> <ppid> ..."; comm may hold spaces and ")".
    const char* paren = strrchr(stat, ')');
    if (paren == nullptr || paren + 4 >= stat + n) continue;
    // A child of ours stays ours until we reap it, so its pid is safe to use.
    if (atoi(paren + 4) == self && kill(atoi(name), SIGKILL) == 0) ++killed;
  }
  closedir(dir);
  return killed;
}

// Without a usable /proc, asks the kernel about pid numbers: waitid()
// answers ECHILD for anything that is not our child. Descendants were made
// after the program, so their numbers follow its own up to where the kernel
// wraps around (often 32768, which is also where it wraps when pid_max
// cannot be read): the scan goes there first, then through the rest, and
// stops as soon as no child is left. Short in the common case, linear in
// pid_max at worst.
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
      siginfo_t info = {};
      if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT | __WALL) == 0 &&
          kill(static_cast<pid_t>(pid), SIGKILL) == 0) {
        killed_any = true;
      }
      if (++asked % 4096 == 0) {
        // The killed are reaped as we go. Their orphans become our children
        // with numbers the scan has mostly passed already: once it has
        // killed something, the next round starts afresh instead of going
        // on through the far numbers.
        while (waitpid(-1, nullptr, __WALL | WNOHANG) > 0) {
        }
        info = {};
        if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT | __WALL) != 0)
          return;  // none left
        if (killed_any || Clock::now() >= end) return;
      }
    }
  }
}

// Kills and reaps every child, again and again until none is left, so that
// orphans handed over meanwhile go as well; gives up at kCleanupLimit.
void KillAndReapLeftovers() {
  const Clock::time_point end = Clock::now() + kCleanupLimit;
  for (;;) {
    // /proc may be absent, or hide processes (hidepid): then scan.
    int killed = KillChildrenFromProc();
    if (killed < 0 || (killed == 0 && HasLiveChild())) KillChildrenByScan(end);
    while (waitpid(-1, nullptr, __WALL | WNOHANG) > 0) {
    }
    siginfo_t info = {};
    if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT | __WALL) != 0) return;  // none left
    if (Clock::now() >= end) return;
    struct timespec pause = {0, 1000000};
    nanosleep(&pause, nullptr);
  }
}

}  // namespace

void SetUpProcess() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is `fd` itself, and is kept: no holder here.
    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0 && null_fd != fd) {
      dup2(null_fd, fd);
      close(null_fd);
    }
  }
  sigprocmask(SIG_SETMASK, nullptr, &startMask);
  startMaskKnown = true;
  sigemptyset(&ignoredByProgram);
  WakePipe();

  struct sigaction old;
  if (sigaction(SIGXFSZ, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) {
    struct sigaction ign = {};
    ign.sa_handler = SIG_IGN;
    if (sigaction(SIGXFSZ, &ign, nullptr) == 0) sigaddset(&ignoredByProgram, SIGXFSZ);
  }
  struct sigaction act = {};
  act.sa_handler = OnSignal;
  act.sa_flags = SA_RESTART;
  sigemptyset(&act.sa_mask);
  for (int signo : kTerminationSignals) sigaddset(&act.sa_mask, signo);
  for (int signo : kTerminationSignals) {
    // What the runner ignores stays ignored, here and in the child.
    if (sigaction(signo, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(signo, &act, nullptr);
  }
}

std::string SignalName(int signo) {
  constexpr int kCount = sizeof(kSignalNames) / sizeof(kSignalNames[0]);
  if (signo > 0 && signo < kCount) return kSignalNames[signo];
  return "signal " + std::to_string(signo);
}

Error StatusError(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) {
    if (info.si_status == 0) return Error();
    return Error("exit status " + std::to_string(info.si_status));
  }
  std::string text = "signal: " + SignalName(info.si_status);
  if (info.si_code == CLD_DUMPED) text += " (core dumped)";
  return Error(std::move(text));
}

Child::~Child() {
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    siginfo_t info;
    (void)Reap(&info);  // a destructor has no one to tell
    EndRun();
  }
}

void Child::BeginRun() {
  in_run_ = true;
  WakePipe();  // made here, never first inside a handler
  pendingSignal.store(0);
  running.store(true);
  // Orphans of the child come to us, so a killed run can take them along.
  if (prctl(PR_GET_CHILD_SUBREAPER, &old_subreaper_, 0, 0, 0) == 0 && old_subreaper_ == 0) {
    subreaper_changed_ = prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0;
  }
  // Also undoes an ignored SIGCHLD or SA_NOCLDWAIT, under which the kernel
  // would reap the child itself; the watcher is woken for adopted orphans.
  struct sigaction act = {};
  act.sa_handler = OnSignal;
  act.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  sigemptyset(&act.sa_mask);
  sigaction(SIGCHLD, &act, &old_sigchld_);
}

void Child::EndRun() {
  if (!in_run_) return;
  in_run_ = false;
  sigaction(SIGCHLD, &old_sigchld_, nullptr);
  if (subreaper_changed_) prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
  running.store(false);
  // A signal that came while nothing could be passed on takes effect now.
  if (int signo = pendingSignal.exchange(0); signo != 0) DieBySignal(signo);
}

Error Child::Start(const std::string& path, const std::vector<std::string>& argv) {
  bool has_zero = HasZeroByte(path);
  for (const std::string& arg : argv) has_zero = has_zero || HasZeroByte(arg);
  if (has_zero) return ErrnoError("fork/exec", path, EINVAL);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  sigset_t mask;
  if (startMaskKnown) {
    mask = startMask;
  } else {
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    sigemptyset(&ignoredByProgram);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setsigmask(&attr, &mask);
  posix_spawnattr_setsigdefault(&attr, &ignoredByProgram);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

  BeginRun();
  // posix_spawn reports a failed exec as its result, with the child gone.
  pid_t pid = -1;
  int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    EndRun();
    return ErrnoError("fork/exec", path, rc);
  }
  pid_ = pid;
  // Not reaped yet, so the pid is still this child's. Without a pidfd the
  // finished mark alone keeps signals off a reused pid.
  if (!options_.classic_wait) pidfd_ = Fd(PidfdOpen(pid));
  return Error();
}

int Child::SendLocked(int signo) {
  if (finished_) return ESRCH;
  if (pidfd_.valid()) {
    if (PidfdSendSignal(pidfd_.get(), signo) == 0) return 0;
    if (errno == ESRCH) return ESRCH;
  }
  return kill(pid_, signo) == 0 ? 0 : errno;
}

void Child::KillForContext(const Error& reason) {
  std::lock_guard<std::mutex> lock(mu_);
  if (options_.before_kill != nullptr) options_.before_kill(pid_);
  if (finished_) return;  // it ended on its own: nothing to report
  int rc = options_.kill_error != 0 ? options_.kill_error : SendLocked(SIGKILL);
  if (rc == 0) {
    killed_ = true;
    report_ = reason;
  } else if (rc != ESRCH) {
    report_ = Error("exec: canceling Cmd: " + ErrnoText(rc));
  }
}

void* Child::WatchThread(void* self) {
  static_cast<Child*>(self)->Watch();
  return nullptr;
}

void Child::Watch() {
  // The signals of the run are taken here, SIGCHLD too, so orphans handed
  // to us are reaped as they end.
  sigset_t mask = caller_mask_;
  sigdelset(&mask, SIGCHLD);
  pthread_sigmask(SIG_SETMASK, &mask, nullptr);

  const int wake_fd = WakePipe()[0];
  bool ctx_ended = !ctx_->CanBeDone();
  int forwarded = 0;
  bool grace_over = false;
  Clock::time_point grace_end;
  for (;;) {
    if (!ctx_ended) {
      if (Error reason = ctx_->Err(); !reason.ok()) {
        ctx_ended = true;
        KillForContext(reason);
      }
    }
    if (int signo = pendingSignal.load(); signo != 0 && forwarded == 0) {
      forwarded = signo;
      grace_end = Clock::now() + options_.grace;
      std::lock_guard<std::mutex> lock(mu_);
      killed_ = true;
      (void)SendLocked(signo);  // it fails only once the child has ended, which the wait sees
    }
    int timeout = -1;
    if (forwarded != 0 && !grace_over) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(grace_end - Clock::now()).count();
      if (left <= 0) {
        grace_over = true;
        std::lock_guard<std::mutex> lock(mu_);
        (void)SendLocked(SIGKILL);  // likewise
      } else {
        timeout = static_cast<int>(std::min<long long>(left, INT_MAX));
      }
    }
    // Without a descriptor to wait on, look often.
    if ((wake_fd < 0 || (!ctx_ended && ctx_->DoneFd() < 0)) && (timeout < 0 || timeout > 50)) {
      timeout = 50;
    }
    struct pollfd fds[3] = {{stop_fd_.get(), POLLIN, 0},
                            {wake_fd, POLLIN, 0},
                            {ctx_ended ? -1 : ctx_->DoneFd(), POLLIN, 0}};
    int n = poll(fds, 3, timeout);
    if (n < 0 && errno != EINTR) {
      // Without a working wait no limit can be kept: end the run now.
      std::lock_guard<std::mutex> lock(mu_);
      if (SendLocked(SIGKILL) == 0) killed_ = true;
      return;
    }
    if (n > 0 && fds[0].revents != 0) return;
    if (n > 0 && fds[1].revents != 0) {
      char drain[64];
      while (read(wake_fd, drain, sizeof drain) > 0) {
      }
    }
    // Reap ended orphans; the child itself is left to the waiting side.
    for (int i = 0; i < 1024; ++i) {
      siginfo_t info = {};
      if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT | __WALL) != 0) break;
      if (info.si_pid == 0 || info.si_pid == pid_) break;
      waitpid(info.si_pid, nullptr, __WALL | WNOHANG);
    }
  }
}

Error Child::WaitEnded() {
  for (;;) {
    siginfo_t info = {};
    int rc = pidfd_.valid()
                 ? waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info, WEXITED | WNOWAIT)
                 : waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
    if (rc == 0) return Error();
    if (errno == EINTR) continue;
    if (pidfd_.valid() && PidfdRefused(errno)) {
      std::lock_guard<std::mutex> lock(mu_);
      pidfd_.Reset();
      continue;
    }
    return ErrnoError("waitid", errno);
  }
}

Error Child::Reap(siginfo_t* info) {
  for (;;) {
    *info = {};
    int rc = pidfd_.valid() ? waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), info, WEXITED)
                            : waitid(P_PID, static_cast<id_t>(pid_), info, WEXITED);
    if (rc == 0) break;
    if (errno == EINTR) continue;
    if (pidfd_.valid() && PidfdRefused(errno)) {
      pidfd_.Reset();
      continue;
    }
    reaped_ = true;
    return ErrnoError("waitid", errno);
  }
  reaped_ = true;
  return Error();
}

Error Child::Wait(const Context& ctx) {
  ctx_ = &ctx;
  // The waiting side leaves the run's signals to the watcher, which then
  // never sleeps through one.
  sigset_t taken;
  sigemptyset(&taken);
  sigaddset(&taken, SIGCHLD);
  for (int signo : kTerminationSignals) sigaddset(&taken, signo);
  pthread_sigmask(SIG_BLOCK, &taken, &caller_mask_);
  pthread_t watcher;
  int thread_err = EMFILE;
  stop_fd_ = Fd(eventfd(0, EFD_CLOEXEC));
  if (stop_fd_.valid()) thread_err = pthread_create(&watcher, nullptr, &Child::WatchThread, this);

  Error wait_err;
  if (thread_err != 0) {
    // No watcher, so no limit could be kept: end the child now.
    wait_err = ErrnoError("wait", thread_err);
    std::lock_guard<std::mutex> lock(mu_);
    if (SendLocked(SIGKILL) == 0) killed_ = true;
  } else {
    wait_err = WaitEnded();
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    finished_ = true;
  }
  if (thread_err == 0) {
    uint64_t one = 1;
    ssize_t n = write(stop_fd_.get(), &one, sizeof one);
    (void)n;  // an eventfd write of 1 cannot fail
    pthread_join(watcher, nullptr);
  }
  stop_fd_.Reset();
  pthread_sigmask(SIG_SETMASK, &caller_mask_, nullptr);

  siginfo_t info = {};
  Error reap_err = Reap(&info);
  // The shell need not exec its last command, so the real work may still
  // run as a grandchild: a kill must end that too.
  if (killed_ || pendingSignal.load() != 0) KillAndReapLeftovers();
  EndRun();

  if (!wait_err.ok()) return wait_err;
  if (!reap_err.ok()) return reap_err;
  // The child's own failure wins over the report of the kill.
  if (Error own = StatusError(info); !own.ok()) return own;
  return report_;
}

}  // namespace platform

#include "platform/process/child.h"

#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Called through syscall(): the C library's header for these lacks C linkage
// in C++ on some versions.
int PidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

int PidfdSendSignal(int pidfd, int signo) {
  return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, signo, nullptr, 0));
}

}  // namespace

namespace platform {

Child::~Child() {
  if (pidfd_ >= 0) close(pidfd_);
}

Error Child::Start(const std::string& path, const std::vector<std::string>& argv) {
  // A zero byte would silently cut an argument short in the C strings.
  bool has_zero = path.find('\0') != std::string::npos;
  for (const std::string& arg : argv) has_zero = has_zero || arg.find('\0') != std::string::npos;
  if (has_zero) return ErrnoError("fork/exec", path, EINVAL);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  // posix_spawn reports a failed exec as its result, with the child gone.
  pid_t pid = -1;
  int rc = posix_spawn(&pid, path.c_str(), nullptr, nullptr, args.data(), environ);
  if (rc != 0) return ErrnoError("fork/exec", path, rc);

  // The child is not reaped before this, so its pid cannot have been reused.
  int fd = PidfdOpen(pid);
  if (fd < 0) {
    int saved = errno;
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return ErrnoError("fork/exec", path, saved);
  }
  pid_ = pid;
  pidfd_ = fd;
  return Error();
}

int Child::Signal(int signo) {
  if (PidfdSendSignal(pidfd_, signo) == 0) return 0;
  return errno;
}

Error Child::Wait(ExitStatus* status) {
  siginfo_t info = {};
  while (waitid(P_PIDFD, static_cast<id_t>(pidfd_), &info, WEXITED) != 0) {
    if (errno != EINTR) return ErrnoError("waitid", errno);
  }
  *status = ExitStatus::FromSiginfo(info);
  return Error();
}

}  // namespace platform

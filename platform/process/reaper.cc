#include "platform/process/reaper.h"

#include <dirent.h>
#include <errno.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/base/file.h"

namespace platform {

namespace {

// The pids whose parent is this program, from /proc/<pid>/stat.
std::vector<pid_t> Children() {
  std::vector<pid_t> out;
  DIR* dir = opendir("/proc");
  if (dir == nullptr) return out;
  const pid_t self = getpid();
  while (struct dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (name[0] < '0' || name[0] > '9') continue;
    std::string stat;
    if (!ReadFile(std::string("/proc/") + name + "/stat", &stat).ok()) continue;
    // "<pid> (<comm>) <state> <ppid> ..."; comm may hold spaces and ")".
    size_t close_paren = stat.rfind(')');
    if (close_paren == std::string::npos || close_paren + 4 >= stat.size()) continue;
    const char* ppid_text = stat.c_str() + close_paren + 4;
    if (std::atoi(ppid_text) == self) out.push_back(static_cast<pid_t>(std::atoi(name)));
  }
  closedir(dir);
  return out;
}

}  // namespace

ReaperScope::ReaperScope() {
  if (prctl(PR_GET_CHILD_SUBREAPER, &old_subreaper_, 0, 0, 0) == 0 && old_subreaper_ == 0) {
    subreaper_changed_ = prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0;
  }
  if (sigaction(SIGCHLD, nullptr, &old_sigchld_) == 0) {
    bool ignored = old_sigchld_.sa_handler == SIG_IGN && !(old_sigchld_.sa_flags & SA_SIGINFO);
    if (ignored || (old_sigchld_.sa_flags & SA_NOCLDWAIT)) {
      struct sigaction act = old_sigchld_;
      act.sa_flags &= ~SA_NOCLDWAIT;
      if (ignored) act.sa_handler = SIG_DFL;
      sigchld_changed_ = sigaction(SIGCHLD, &act, nullptr) == 0;
    }
  }
}

ReaperScope::~ReaperScope() {
  if (sigchld_changed_) sigaction(SIGCHLD, &old_sigchld_, nullptr);
  if (subreaper_changed_) prctl(PR_SET_CHILD_SUBREAPER, old_subreaper_, 0, 0, 0);
}

void KillAndReapChildren() {
  for (;;) {
    // A child of ours stays ours until we reap it, so its pid is safe to use.
    std::vector<pid_t> children = Children();
    if (children.empty()) {
      // Nothing left alive that we can see: collect what has ended, but never
      // block on a child we could not kill.
      while (waitpid(-1, nullptr, __WALL | WNOHANG) > 0) {
      }
      return;
    }
    for (pid_t pid : children) kill(pid, SIGKILL);
    pid_t reaped = waitpid(-1, nullptr, __WALL);
    if (reaped < 0 && errno == ECHILD) return;
    if (reaped < 0 && errno != EINTR) return;
  }
}

}  // namespace platform

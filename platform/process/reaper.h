#ifndef PLATFORM_PROCESS_REAPER_H_
#define PLATFORM_PROCESS_REAPER_H_

#include <signal.h>

namespace platform {

// While alive, makes the program able to wait for its children and to
// inherit the orphans they leave behind; the old settings return afterwards.
//
// It makes the program a child subreaper and, when SIGCHLD is ignored or
// set to SA_NOCLDWAIT (children would be reaped by the system), restores
// ordinary child handling. Both are process-wide: one scope at a time.
class ReaperScope {
 public:
  ReaperScope();
  ~ReaperScope();
  ReaperScope(const ReaperScope&) = delete;
  ReaperScope& operator=(const ReaperScope&) = delete;

 private:
  int old_subreaper_ = 0;
  bool subreaper_changed_ = false;
  struct sigaction old_sigchld_ = {};
  bool sigchld_changed_ = false;
};

// Kills every child of the program with SIGKILL and reaps it, again and again
// until none is left, so that orphans handed over meanwhile go as well.
// Meant for a ReaperScope, after a run whose descendants must not outlive it.
void KillAndReapChildren();

}  // namespace platform

#endif  // PLATFORM_PROCESS_REAPER_H_

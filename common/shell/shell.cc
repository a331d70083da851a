#include "common/shell/shell.h"

#include <errno.h>
#include <signal.h>

#include <string>
#include <vector>

#include "platform/context/wait.h"
#include "platform/process/child.h"
#include "platform/process/look_path.h"
#include "platform/process/reaper.h"

namespace common::shell {

namespace {

using platform::Error;

// What one run starts: the resolved program, or why none was found, and the
// argument vector, whose first entry is the bare name.
struct Cmd {
  std::string path;
  Error lookup_error;
  std::vector<std::string> args;
};

// What watching the child for `ctx` ended with.
struct Watch {
  Error report;      // none, `ctx`'s reason, or "exec: canceling Cmd: ..."
  Error wait_error;  // the waiting itself failed
  bool killed = false;
};

// Waits until the child ends or `ctx` is done, and kills it in the second
// case. Under the root context there is nothing to watch.
Watch watch(platform::Child& child, const platform::Context& ctx) {
  Watch w;
  if (!ctx.CanBeDone()) return w;
  bool ended = false;
  w.wait_error = platform::WaitReadable(child.pidfd(), ctx, &ended);
  if (!w.wait_error.ok()) {
    // Without a working wait the deadline cannot be kept; end the run now.
    w.killed = child.Signal(SIGKILL) == 0;
    return w;
  }
  if (ended) return w;
  int rc = child.Signal(SIGKILL);
  if (rc == 0) {
    w.killed = true;
    w.report = ctx.Err();
  } else if (rc != ESRCH) {  // ESRCH: it ended on its own just now
    w.report = Error("exec: canceling Cmd: " + platform::ErrnoText(rc));
  }
  return w;
}

Error run(const Cmd& cmd, const platform::Context& ctx) {
  if (!cmd.lookup_error.ok()) return cmd.lookup_error;
  if (Error done = ctx.Err(); !done.ok()) return done;

  // Orphans of the child come to us, so a killed run can take them along.
  platform::ReaperScope reaper;
  platform::Child child;
  if (Error err = child.Start(cmd.path, cmd.args); !err.ok()) return err;

  Watch w = watch(child, ctx);
  platform::ExitStatus status;
  Error wait_err = child.Wait(&status);
  // The shell need not exec its last command, so the real work may still
  // run as a grandchild: a time-out must end that too.
  if (w.killed) platform::KillAndReapChildren();
  if (!w.wait_error.ok()) return w.wait_error;
  if (!wait_err.ok()) return wait_err;
  // The child's own failure wins over the report of the kill.
  if (Error own = platform::StatusError(status); !own.ok()) return own;
  return w.report;
}

}  // namespace

Error CommandContext(const platform::Context& ctx, std::string_view command) {
  Cmd cmd;
  cmd.lookup_error = platform::LookPath("sh", &cmd.path);
  cmd.args = {"sh", "-c", std::string(command)};
  return run(cmd, ctx);
}

}  // namespace common::shell

#ifndef COMMON_SHELL_SHELL_H_
#define COMMON_SHELL_SHELL_H_

#include <string_view>

#include "platform/base/error.h"
#include "platform/context/context.h"
#include "platform/process/process.h"

namespace common::shell {

// Runs `command` as `sh -c <command>`, with sh found through PATH, on the
// program's own standard streams (but those `output` takes, see
// platform::Output), environment and working directory, and waits for it. When `ctx` becomes done
// first the child is killed and every process it left behind goes with it; a termination signal to
// the program does the same after a grace, and then ends the program by that signal.
//
// Returns no error for exit status 0; otherwise the lookup's failure, `ctx`'s
// reason (when done before the start), "fork/exec <sh>: ...", "exit status N",
// "signal: <name>[ (core dumped)]", or, after a kill of a child that still
// exited 0, `ctx`'s reason or "exec: canceling Cmd: ...", and the errors of
// reading `output` (see platform::Child::Wait). Never logs.
platform::Error CommandContext(const platform::Context& ctx, std::string_view command,
                               const platform::Output& output = {});

}  // namespace common::shell

#endif  // COMMON_SHELL_SHELL_H_

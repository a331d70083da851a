#include "common/shell/shell.h"

#include <string>
#include <vector>

#include "platform/process/look_path.h"
#include "platform/process/process.h"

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

Error run(const Cmd& cmd, const platform::Context& ctx, const platform::Output& output) {
  if (!cmd.lookup_error.ok()) return cmd.lookup_error;
  if (Error done = ctx.Err(); !done.ok()) return done;
  platform::Child child;
  if (Error err = child.Start(cmd.path, cmd.args, output); !err.ok()) return err;
  return child.Wait(ctx);
}

}  // namespace

Error CommandContext(const platform::Context& ctx, std::string_view command,
                     const platform::Output& output) {
  Cmd cmd;
  cmd.lookup_error = platform::LookPath("sh", &cmd.path);
  cmd.args = {"sh", "-c", std::string(command)};
  return run(cmd, ctx, output);
}

}  // namespace common::shell

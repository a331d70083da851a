#include "common/command/command.h"

#include "common/shell/shell.h"

namespace common::command {

platform::Error Run(std::string_view command) {
  // The timer goes with the context's last copy, on return and throw alike.
  // Not cancelled first: that would set it to fire at once, a reprogramming
  // of the clock (about 30 us here) for no one.
  platform::Context ctx = platform::WithTimeout(kRunTimeout).first;
  return RunWithContext(command, ctx);
}

platform::Error RunWithContext(std::string_view command, const platform::Context& ctx,
                               const platform::Output& output) {
  return shell::CommandContext(ctx, command, output);
}

}  // namespace common::command

#include "common/command/command.h"

#include "common/shell/shell.h"

namespace common::command {

platform::Error Run(std::string_view command) {
  auto [ctx, cancel] = platform::WithTimeout(kRunTimeout);
  platform::Error err = RunWithContext(command, ctx);
  // Should the run throw instead, the timer still goes with the context.
  cancel();
  return err;
}

platform::Error RunWithContext(std::string_view command, const platform::Context& ctx) {
  return shell::CommandContext(ctx, command);
}

}  // namespace common::command

#include "common/command/command.h"

#include "common/shell/shell.h"

namespace common::command {

platform::Error Run(std::string_view command) {
  // Cancelled on every way out, a throw included, so that nothing outlives
  // the run's time limit.
  auto [ctx, cancel] = platform::WithTimeout(kRunTimeout);
  struct Cancel {
    platform::CancelFunc& cancel;
    ~Cancel() { cancel(); }
  } on_exit{cancel};
  return RunWithContext(command, ctx);
}

platform::Error RunWithContext(std::string_view command, const platform::Context& ctx,
                               const platform::Output& output) {
  return shell::CommandContext(ctx, command, output);
}

}  // namespace common::command

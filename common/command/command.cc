#include "common/command/command.h"

#include <utility>

#include "common/shell/shell.h"

namespace common::command {

namespace {

// Cancels a context when the scope it guards ends, however it ends, so the
// deadline never outlives the call that set it.
class CancelOnExit {
 public:
  explicit CancelOnExit(platform::CancelFunc cancel) : cancel_(std::move(cancel)) {}
  ~CancelOnExit() { cancel_(); }
  CancelOnExit(const CancelOnExit&) = delete;
  CancelOnExit& operator=(const CancelOnExit&) = delete;

 private:
  platform::CancelFunc cancel_;
};

}  // namespace

platform::Error Run(std::string_view command) {
  auto [ctx, cancel] = platform::WithTimeout(kRunTimeout);
  CancelOnExit guard(std::move(cancel));
  return RunWithContext(command, ctx);
}

platform::Error RunWithContext(std::string_view command, const platform::Context& ctx) {
  return shell::CommandContext(ctx, command);
}

}  // namespace common::command

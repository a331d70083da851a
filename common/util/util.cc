#include "common/util/util.h"

#include <unistd.h>

#include "common/log/log.h"
#include "platform/base/fd.h"
#include "platform/logging/stack.h"

namespace common::util {

namespace {

// A failed write has nowhere left to be reported; the exit status still tells.
void writeAll(std::string_view text) { (void)platform::WriteAll(STDERR_FILENO, text); }

// Ends the process without running destructors or exit handlers: nothing
// of the program is cleaned up or undone after a failure.
[[noreturn]] void fatalStop(std::string_view message) {
  writeAll("panic: ");
  writeAll(message);
  writeAll("\n\n");
  platform::logging::WriteStack(STDERR_FILENO);
  _exit(2);
}

}  // namespace

void CheckErr(const platform::Error& err, std::string_view message) {
  if (err.ok()) return;
  log::Faultf("%s:%s", message, err.text());
  fatalStop(message);
}

}  // namespace common::util

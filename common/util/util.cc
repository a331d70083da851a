#include "common/util/util.h"

#include <errno.h>
#include <unistd.h>

#include "common/log/log.h"
#include "platform/logging/stack.h"

namespace common::util {

namespace {

void writeAll(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere left to report to; the exit status still tells
    text.remove_prefix(static_cast<size_t>(n));
  }
}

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

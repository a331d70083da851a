#include "platform/logging/logger.h"

#include <errno.h>
#include <signal.h>
#include <unistd.h>

namespace platform::logging {

Error FdOutput::Write(std::string_view data) {
  std::lock_guard lock(mu_);
  // Not WriteAll: a write that makes no progress reads "short write" here,
  // and a gone reader ends the process at once unless SIGPIPE is ignored.
  while (!data.empty()) {
    ssize_t n = write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // SIGPIPE would have ended us, but could not: we are PID 1, or it is
      // blocked. An ignored SIGPIPE asks for the error instead.
      if (errno == EPIPE) {
        struct sigaction old;
        if (sigaction(SIGPIPE, nullptr, &old) != 0 || old.sa_handler != SIG_IGN) {
          _exit(128 + SIGPIPE);
        }
      }
      return ErrnoError("write", name_, errno);
    }
    if (n == 0) return Error("write " + name_ + ": short write");
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Error();
}

void Logger::Log(Level level, std::string message, const std::source_location& where) const {
  if (level < min_level) return;
  Entry entry;
  entry.level = level;
  entry.time = std::chrono::system_clock::now();
  entry.message = std::move(message);
  if (add_caller) {
    entry.caller.defined = true;
    entry.caller.file = where.file_name();
    entry.caller.line = static_cast<int>(where.line());
    entry.caller.function = where.function_name();
  }

  // Each line gets a buffer of its own; encoding leaves the encoder as it
  // was, so calls from several threads share nothing but the output's lock.
  std::string line;
  Error err = encoder->EncodeEntry(entry, {}, &line);
  if (err.ok()) err = output->Write(line);
  if (!err.ok()) {
    // Nothing more can be done if the report fails too.
    (void)error_output->Write(
        Format("%v write error: %v\n", {ISO8601Time(entry.time), err.text()}));
  }
}

void SugaredLogger::Info(Args args, const Loc& where) const {
  std::string message = PrintLine(args);
  message.pop_back();  // the line feed a print-line adds; the line ending replaces it
  base_->Log(Level::kInfo, std::move(message), where);
}

void SugaredLogger::Errorf(std::string_view tmpl, Args args, const Loc& where) const {
  base_->Log(Level::kError, Format(tmpl, args), where);
}

}  // namespace platform::logging

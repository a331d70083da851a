#ifndef PLATFORM_LOGGING_LOGGER_H_
#define PLATFORM_LOGGING_LOGGER_H_

#include <initializer_list>
#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

#include "platform/base/error.h"
#include "platform/base/format.h"
#include "platform/logging/encoder.h"

namespace platform::logging {

// Where finished lines go. Write hands over a whole line and returns once it
// has reached the system; nothing is buffered, so there is nothing to flush.
class Output {
 public:
  virtual ~Output() = default;
  virtual Error Write(std::string_view data) = 0;
};

// A file descriptor behind a lock: each Write is one write(2) of the whole
// data, repeated only for the rest after a short write or an interruption, so
// lines from different threads never mix. The descriptor stays open. A
// reader that has gone ends the process as SIGPIPE does (also where the
// signal cannot, as PID 1), unless SIGPIPE is ignored: then the line is lost
// and Write returns "write <name>: broken pipe".
class FdOutput : public Output {
 public:
  // `name` appears in errors: "write /dev/stderr: bad file descriptor".
  FdOutput(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  Error Write(std::string_view data) override;

 private:
  std::mutex mu_;
  const int fd_;
  const std::string name_;
};

// Turns log calls into entries, encodes each into a line of its own and
// writes it at once; failures are reported on the error output. Entries
// below `min_level` are dropped; with `add_caller` they carry the call site.
struct Logger {
  std::unique_ptr<Encoder> encoder;
  std::shared_ptr<Output> output;
  std::shared_ptr<Output> error_output;
  Level min_level;
  bool add_caller;

  // Writes one line unless `level` is below the minimum. A line that cannot
  // be encoded or written is lost and reported as "<time> write error:
  // <reason>\n" on the error output; the call returns either way.
  void Log(Level level, std::string message,
           const std::source_location& where = std::source_location::current()) const;
};

// The print-style entry points over a Logger that the program calls.
class SugaredLogger {
 public:
  using Loc = std::source_location;
  using Args = std::initializer_list<Operand>;

  explicit SugaredLogger(std::shared_ptr<const Logger> base) : base_(std::move(base)) {}

  // An info line: the operands in their default text form, one space between
  // every two, as a print-line joins them but without its final line feed.
  void Info(Args args, const Loc& where = Loc::current()) const;
  // An error line: `tmpl` formatted printf-style; with no operands, `tmpl`
  // itself.
  void Errorf(std::string_view tmpl, Args args = {}, const Loc& where = Loc::current()) const;

 private:
  std::shared_ptr<const Logger> base_;
};

}  // namespace platform::logging

#endif  // PLATFORM_LOGGING_LOGGER_H_

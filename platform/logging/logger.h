#ifndef PLATFORM_LOGGING_LOGGER_H_
#define PLATFORM_LOGGING_LOGGER_H_

#include <initializer_list>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>

#include "platform/base/format.h"
#include "platform/logging/encoder.h"
#include "platform/logging/level.h"
#include "platform/logging/output.h"

namespace platform::logging {

// Turns log calls into entries, encodes each into a line of its own and
// writes it at once; failures are reported on the error output.
class Logger {
 public:
  // Entries below `min_level` are dropped; with `add_caller` they carry the
  // call site.
  Logger(std::unique_ptr<Encoder> encoder, std::shared_ptr<Output> output,
         std::shared_ptr<Output> error_output, Level min_level, bool add_caller);

  bool Enabled(Level level) const { return level >= min_level_; }

  // Writes one line unless `level` is below the minimum. A line that cannot
  // be encoded or written is lost and reported as "<time> write error:
  // <reason>\n" on the error output; the call returns either way.
  void Log(Level level, std::string message,
           const std::source_location& where = std::source_location::current()) const;

 private:
  std::unique_ptr<Encoder> encoder_;
  std::shared_ptr<Output> output_;
  std::shared_ptr<Output> error_output_;
  Level min_level_;
  bool add_caller_;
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

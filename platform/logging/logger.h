#ifndef PLATFORM_LOGGING_LOGGER_H_
#define PLATFORM_LOGGING_LOGGER_H_

#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <vector>

#include "platform/logging/encoder.h"
#include "platform/logging/field.h"
#include "platform/logging/level.h"
#include "platform/logging/output.h"

namespace platform::logging {

// How a Logger treats its entries besides encoding and writing them.
struct LoggerOptions {
  Level min_level = Level::kInfo;
  bool development = false;          // dpanic entries abort the process
  bool add_caller = false;           // entries carry the call site
  std::optional<Level> stack_level;  // entries at or above it carry a stack
};

// Turns log calls into entries, encodes each into a line of its own and
// writes it at once; failures are reported on the error output.
class Logger {
 public:
  Logger(std::unique_ptr<Encoder> encoder, std::shared_ptr<Output> output,
         std::shared_ptr<Output> error_output, LoggerOptions options);

  bool Enabled(Level level) const { return level >= options_.min_level; }

  // Writes one line unless `level` is below the minimum. After the line, panic
  // entries (and dpanic entries in development) abort the process and fatal
  // entries end it with status 1. A line that cannot be encoded or written is
  // lost and reported as "<time> write error: <reason>\n" on the error output.
  void Log(Level level, std::string message, const std::vector<Field>& fields = {},
           const std::source_location& where = std::source_location::current()) const;

 private:
  std::unique_ptr<Encoder> encoder_;
  std::shared_ptr<Output> output_;
  std::shared_ptr<Output> error_output_;
  LoggerOptions options_;
};

}  // namespace platform::logging

#endif  // PLATFORM_LOGGING_LOGGER_H_

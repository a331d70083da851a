#ifndef PLATFORM_LOGGING_OUTPUT_H_
#define PLATFORM_LOGGING_OUTPUT_H_

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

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
// lines from different threads never mix.
class FdOutput : public Output {
 public:
  // `name` appears in errors: "write /dev/stderr: bad file descriptor".
  FdOutput(int fd, std::string name, bool owned) : fd_(fd), name_(std::move(name)), owned_(owned) {}
  ~FdOutput() override;
  FdOutput(const FdOutput&) = delete;
  FdOutput& operator=(const FdOutput&) = delete;

  Error Write(std::string_view data) override;

 private:
  std::mutex mu_;
  const int fd_;
  const std::string name_;
  const bool owned_;
};

// Opens the outputs named in a logger configuration: "stderr", "stdout", or a
// file path (created if absent, appended to). Several paths give an output
// that writes to each in turn.
Error OpenOutput(const std::vector<std::string>& paths, std::shared_ptr<Output>* out);

}  // namespace platform::logging

#endif  // PLATFORM_LOGGING_OUTPUT_H_

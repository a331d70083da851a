#ifndef PLATFORM_LOGGING_OUTPUT_H_
#define PLATFORM_LOGGING_OUTPUT_H_

#include <mutex>
#include <string>
#include <string_view>
#include <utility>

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
// lines from different threads never mix. The descriptor stays open. A
// reader that has gone ends the process as SIGPIPE does (also where the
// signal cannot, as PID 1), unless SIGPIPE is ignored: then the line is lost
// and Write returns "write <name>: broken pipe".
class FdOutput : public Output {
 public:
  // `name` appears in errors: "write /dev/stderr: bad file descriptor".
  FdOutput(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  FdOutput(const FdOutput&) = delete;
  FdOutput& operator=(const FdOutput&) = delete;

  Error Write(std::string_view data) override;

 private:
  std::mutex mu_;
  const int fd_;
  const std::string name_;
};

}  // namespace platform::logging

#endif  // PLATFORM_LOGGING_OUTPUT_H_

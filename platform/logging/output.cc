#include "platform/logging/output.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace platform::logging {

namespace {

// Sends every line to each of several outputs; reports the first failure.
class TeeOutput : public Output {
 public:
  explicit TeeOutput(std::vector<std::shared_ptr<Output>> outputs) : outputs_(std::move(outputs)) {}

  Error Write(std::string_view data) override {
    Error first;
    for (auto& out : outputs_) {
      Error err = out->Write(data);
      if (first.ok() && !err.ok()) first = err;
    }
    return first;
  }

 private:
  std::vector<std::shared_ptr<Output>> outputs_;
};

Error OpenOne(const std::string& path, std::shared_ptr<Output>* out) {
  if (path == "stderr") {
    *out = std::make_shared<FdOutput>(STDERR_FILENO, "/dev/stderr", false);
  } else if (path == "stdout") {
    *out = std::make_shared<FdOutput>(STDOUT_FILENO, "/dev/stdout", false);
  } else {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) return ErrnoError("open", path, errno);
    *out = std::make_shared<FdOutput>(fd, path, true);
  }
  return Error();
}

}  // namespace

FdOutput::~FdOutput() {
  if (owned_) close(fd_);
}

Error FdOutput::Write(std::string_view data) {
  std::lock_guard lock(mu_);
  while (!data.empty()) {
    ssize_t n = write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // SIGPIPE would have ended us, but could not (PID 1, or ignored).
      if (errno == EPIPE) _exit(128 + SIGPIPE);
      return ErrnoError("write", name_, errno);
    }
    if (n == 0) return Error("write " + name_ + ": short write");
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Error();
}

Error OpenOutput(const std::vector<std::string>& paths, std::shared_ptr<Output>* out) {
  std::vector<std::shared_ptr<Output>> outputs;
  for (const std::string& path : paths) {
    std::shared_ptr<Output> one;
    if (Error err = OpenOne(path, &one); !err.ok()) return err;
    outputs.push_back(std::move(one));
  }
  if (outputs.size() == 1) {
    *out = std::move(outputs[0]);
  } else {
    *out = std::make_shared<TeeOutput>(std::move(outputs));
  }
  return Error();
}

}  // namespace platform::logging

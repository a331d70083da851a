#ifndef PLATFORM_LOGGING_TESTING_STDERR_CAPTURE_H_
#define PLATFORM_LOGGING_TESTING_STDERR_CAPTURE_H_

// Test support: runs code in a child process whose standard error is a pipe,
// so that tests see the exact bytes and the way the child ended.

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <string>

namespace platform::logging::testing {

// What a child wrote to standard error, and its wait status.
struct ChildResult {
  std::string err;
  int status = 0;
};

// Runs `body` in a forked child with fd 2 on a pipe; the child then ends
// with _exit(0) unless `body` ended it first.
inline ChildResult RunWithStderr(const std::function<void()>& body) {
  ChildResult result;
  int fds[2];
  if (pipe(fds) != 0) return result;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], STDERR_FILENO);
    close(fds[1]);
    body();
    _exit(0);
  }
  close(fds[1]);
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) != 0) {
    if (n > 0) result.err.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  waitpid(pid, &result.status, 0);
  return result;
}

// `s` with every log time replaced by "<T>".
inline std::string MaskTimes(const std::string& s) {
  static const std::regex kTime(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d{4}))");
  return std::regex_replace(s, kTime, "<T>");
}

}  // namespace platform::logging::testing

#endif  // PLATFORM_LOGGING_TESTING_STDERR_CAPTURE_H_

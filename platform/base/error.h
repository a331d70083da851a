#ifndef PLATFORM_BASE_ERROR_H_
#define PLATFORM_BASE_ERROR_H_

#include <string>
#include <string_view>
#include <utility>

namespace platform {

// The result of every operation that can fail: empty on success, otherwise a
// human-readable text. There are no codes; the text is what reaches the log.
class [[nodiscard]] Error {
 public:
  Error() = default;
  // An error with the given text (which may itself be empty).
  explicit Error(std::string text) : failed_(true), text_(std::move(text)) {}

  bool ok() const { return !failed_; }
  const std::string& text() const { return text_; }

 private:
  bool failed_ = false;
  std::string text_;
};

// A failed call's word ("open", "read", "write", "close") and errno, true on
// failure: inner steps return it, the unit knowing the path forms the Error.
struct Failure {
  const char* op = nullptr;
  int err = 0;
  explicit operator bool() const { return err != 0; }
};

// The system's description of an error number, starting with a lower-case
// letter: "no such file or directory". Never depends on the locale.
std::string ErrnoText(int errnum);

// "<op> <subject>: <errno text>", the form of file and system-call errors:
// "open /root/task/param.txt: no such file or directory".
Error ErrnoError(std::string_view op, std::string_view subject, int errnum);
inline Error ErrnoError(Failure f, std::string_view s) { return ErrnoError(f.op, s, f.err); }

// "<op>: <errno text>", for calls that name no file: "waitid: no child processes".
Error ErrnoError(std::string_view op, int errnum);

}  // namespace platform

#endif  // PLATFORM_BASE_ERROR_H_

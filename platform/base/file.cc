#include "platform/base/file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// A path with a zero byte would silently name a shorter path in the system
// call, so it is refused the way the system refuses a bad argument.
bool HasZeroByte(const std::string& path) { return path.find('\0') != std::string::npos; }

// Writes all of `data`, going on after short writes and interruptions.
int WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

Error Write(const std::string& path, std::string_view data, mode_t perm, bool exact_mode) {
  if (HasZeroByte(path)) return ErrnoError("open", path, EINVAL);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, perm);
  if (fd < 0) return ErrnoError("open", path, errno);
  if (exact_mode && ::fchmod(fd, perm) != 0) {
    int err = errno;
    ::close(fd);
    return ErrnoError("chmod", path, err);
  }
  int write_err = WriteAll(fd, data);
  int close_err = ::close(fd) == 0 ? 0 : errno;
  // The write's failure is the one worth reporting when both fail.
  if (write_err != 0) return ErrnoError("write", path, write_err);
  if (close_err != 0) return ErrnoError("close", path, close_err);
  return Error();
}

}  // namespace

Error ReadFile(const std::string& path, std::string* contents) {
  contents->clear();
  if (HasZeroByte(path)) return ErrnoError("open", path, EINVAL);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ErrnoError("open", path, errno);
  // Read straight into the result, growing it geometrically; the size from
  // fstat is only a first guess (files may grow, /proc files report 0).
  struct stat st;
  size_t capacity = 4096;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    capacity = static_cast<size_t>(st.st_size) + 1;
  }
  contents->resize(capacity);
  size_t used = 0;
  Error result;
  for (;;) {
    if (used == contents->size()) contents->resize(contents->size() * 2);
    ssize_t n = ::read(fd, contents->data() + used, contents->size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      result = ErrnoError("read", path, errno);
      break;
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  contents->resize(used);
  ::close(fd);
  if (!result.ok()) contents->clear();
  return result;
}

Error WriteFile(const std::string& path, std::string_view data, mode_t perm) {
  return Write(path, data, perm, /*exact_mode=*/false);
}

Error WritePrivateFile(const std::string& path, std::string_view data, mode_t perm) {
  return Write(path, data, perm, /*exact_mode=*/true);
}

}  // namespace platform

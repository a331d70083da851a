#ifndef PLATFORM_BASE_TESTING_WRITE_FILE_H_
#define PLATFORM_BASE_TESTING_WRITE_FILE_H_

#include <errno.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/base/fd.h"

namespace platform::testing {

// Makes `data` the whole content of `path`, creating it with `perm` (before
// the umask) when absent and truncating it when present; an existing file
// keeps its bits. Errors read "open/write/close <path>: ...".
inline Error WriteFile(const std::string& path, std::string_view data, mode_t perm) {
  if (HasZeroByte(path)) return ErrnoError("open", path, EINVAL);
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, perm));
  if (!fd.valid()) return ErrnoError("open", path, errno);
  int write_err = WriteAll(fd.get(), data);
  int close_err = fd.Close();
  if (write_err != 0) return ErrnoError("write", path, write_err);
  if (close_err != 0) return ErrnoError("close", path, close_err);
  return Error();
}

}  // namespace platform::testing

#endif  // PLATFORM_BASE_TESTING_WRITE_FILE_H_

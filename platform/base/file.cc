#include "platform/base/file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

namespace platform {

Error ReadFile(const std::string& path, std::string* contents) {
  contents->clear();
  if (HasZeroByte(path)) return ErrnoError("open", path, EINVAL);
  // Non-blocking, so that a FIFO without a writer cannot hold the open forever.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) return ErrnoError("open", path, errno);
  // Running out of memory is an error, not an abort: no size here is bounded.
  try {
    // fstat's size is a first guess (files grow, /proc reports 0); past it, doubling.
    ReserveText(contents, S_ISREG(st.st_mode) ? static_cast<size_t>(st.st_size) + 1 : 4096);
    contents->resize(contents->capacity());
    size_t used = 0;
    if (S_ISFIFO(st.st_mode)) {
      // 0 is "no writer", EAGAIN a writer yet to write; from then on reads wait.
      ssize_t n;
      do {
        n = ::read(fd.get(), contents->data(), contents->size());
      } while (n < 0 && errno == EINTR);
      if (n == 0) return ErrnoError("open", path, ENXIO);
      if (n < 0 && errno != EAGAIN) return ErrnoError("read", path, errno);
      used = n > 0 ? static_cast<size_t>(n) : 0;
    }
    if (!S_ISREG(st.st_mode)) {
      int flags = ::fcntl(fd.get(), F_GETFL);
      if (flags >= 0) (void)::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    }
    for (ssize_t n = 1; n != 0;) {  // until a read gets nothing
      if (used == contents->size()) {
        ReserveText(contents, contents->size() * 2);
        contents->resize(contents->capacity());
      }
      n = ::read(fd.get(), contents->data() + used, contents->size() - used);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        std::string().swap(*contents);
        return ErrnoError("read", path, errno);
      }
      used += static_cast<size_t>(n);
    }
    contents->resize(used);
  } catch (const std::bad_alloc&) {
    std::string().swap(*contents);
    return ErrnoError("read", path, ENOMEM);
  }
  return Error();
}

}  // namespace platform

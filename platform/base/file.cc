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
  // Running out of memory is an error like any other, not an abort: neither
  // the parameter file nor the manifest has a size the runner bounds.
  try {
    // The size from fstat is only a first guess (files may grow, /proc
    // files report 0); the text grows geometrically past it.
    ReserveText(contents, S_ISREG(st.st_mode) ? static_cast<size_t>(st.st_size) + 1 : 4096);
    contents->resize(contents->capacity());
    size_t used = 0;
    if (S_ISFIFO(st.st_mode)) {
      // A read tells whether anyone writes: 0 is "no writer", EAGAIN is a
      // writer with nothing written yet; from then on reads may wait for it.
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

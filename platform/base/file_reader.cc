#include "platform/base/file_reader.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

Error FileReader::Open(const std::string& path) {
  path_ = path;
  if (HasZeroByte(path)) return ErrnoError("open", path, EINVAL);
  // Non-blocking, so that a FIFO without a writer cannot hold the open forever.
  fd_ = Fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd_.valid()) return ErrnoError("open", path, errno);
  struct stat st;
  if (::fstat(fd_.get(), &st) != 0) return ErrnoError("open", path, errno);
  if (S_ISFIFO(st.st_mode)) {
    // A read tells whether anyone writes: 0 is "no writer", EAGAIN is a
    // writer with nothing written yet.
    char head[4096];
    ssize_t n;
    do {
      n = ::read(fd_.get(), head, sizeof head);
    } while (n < 0 && errno == EINTR);
    if (n == 0) return ErrnoError("open", path, ENXIO);
    if (n < 0 && errno != EAGAIN) return ErrnoError("read", path, errno);
    if (n > 0) fifo_head_.assign(head, static_cast<size_t>(n));
  }
  // From here on a peer exists; reads may wait for it like any read.
  int flags = ::fcntl(fd_.get(), F_GETFL);
  if (flags >= 0) (void)::fcntl(fd_.get(), F_SETFL, flags & ~O_NONBLOCK);
  if (S_ISREG(st.st_mode)) size_hint_ = st.st_size;
  return Error();
}

Error FileReader::Rewind() {
  if (::lseek(fd_.get(), 0, SEEK_SET) != 0) return ErrnoError("read", path_, errno);
  return Error();
}

Error FileReader::Read(char* buf, size_t n, size_t* got) {
  *got = 0;
  if (!fifo_head_.empty()) {
    *got = fifo_head_.copy(buf, n);
    fifo_head_.erase(0, *got);
    return Error();
  }
  for (;;) {
    ssize_t r = ::read(fd_.get(), buf, n);
    if (r >= 0) {
      *got = static_cast<size_t>(r);
      return Error();
    }
    if (errno != EINTR) return ErrnoError("read", path_, errno);
  }
}

Error FileReader::Next(std::string_view* piece) {
  *piece = {};
  if (!buf_) buf_.emplace(kChunkSize);
  size_t got = 0;
  if (Error err = Read(buf_->data(), buf_->size(), &got); !err.ok()) return err;
  *piece = std::string_view(buf_->data(), got);
  return Error();
}

}  // namespace platform

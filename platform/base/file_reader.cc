#include "platform/base/file_reader.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <new>

#include "platform/base/sink.h"

namespace platform {

Error FileReader::ReadError(int err) const { return ErrnoError("read", path_, err); }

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
    if (n < 0 && errno != EAGAIN) return ReadError(errno);
    if (n > 0) fifo_head_.assign(head, static_cast<size_t>(n));
  }
  // From here on a peer exists; reads may wait for it like any read.
  int flags = ::fcntl(fd_.get(), F_GETFL);
  if (flags >= 0) (void)::fcntl(fd_.get(), F_SETFL, flags & ~O_NONBLOCK);
  if (S_ISREG(st.st_mode)) {
    size_hint_ = st.st_size;
    // Only a file with fewer blocks than bytes can have holes worth skipping.
    sparse_ = st.st_blocks * 512 < st.st_size;
    if (sparse_) data_end_ = 0;
    hole_end_ = st.st_size;
  }
  return Error();
}

Error FileReader::Rewind() {
  if (::lseek(fd_.get(), 0, SEEK_SET) != 0) return ReadError(errno);
  pos_ = 0;
  data_end_ = sparse_ ? 0 : -1;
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
    if (errno != EINTR) return ReadError(errno);
  }
}

Error FileReader::Next(std::string_view* piece) {
  *piece = {};
  if (buf_ == nullptr) {
    buf_.reset(new (std::nothrow) char[kChunkSize]);
    if (buf_ == nullptr) return ReadError(ENOMEM);
  }
  size_t want = kChunkSize;
  if (data_end_ >= 0) {
    if (pos_ >= hole_end_) {
      data_end_ = -1;  // past the size seen at opening: plain reads find the end
    } else if (pos_ == data_end_) {
      // At a hole (or the first run): find where data starts and ends.
      off_t data = ::lseek(fd_.get(), pos_, SEEK_DATA);
      if (data < 0 && errno != ENXIO) {
        data_end_ = -1;  // no hole support here: read everything
        (void)::lseek(fd_.get(), pos_, SEEK_SET);
      } else {
        if (data < 0) data = hole_end_;  // a hole up to the end
        if (data > pos_) {
          size_t run = static_cast<size_t>(std::min<off_t>(data - pos_, ZeroBlock().size()));
          pos_ += static_cast<off_t>(run);
          data_end_ = pos_;  // still at a hole
          *piece = ZeroBlock().substr(0, run);
          return Error();
        }
        off_t hole = ::lseek(fd_.get(), pos_, SEEK_HOLE);
        if (hole < 0 || ::lseek(fd_.get(), pos_, SEEK_SET) < 0) return ReadError(errno);
        data_end_ = hole;
        if (data_end_ == pos_) {
          data_end_ = -1;  // the file changed under us: read plainly
        }
      }
    }
    if (data_end_ > pos_) {
      want = static_cast<size_t>(std::min<off_t>(static_cast<off_t>(want), data_end_ - pos_));
    }
  }
  size_t got = 0;
  if (Error err = Read(buf_.get(), want, &got); !err.ok()) return err;
  pos_ += static_cast<off_t>(got);
  if (got == 0) data_end_ = -1;
  *piece = std::string_view(buf_.get(), got);
  return Error();
}

}  // namespace platform

#include "platform/base/sink.h"

#include <errno.h>
#include <unistd.h>

#include <new>

namespace platform {

Sink::Sink(int fd) : fd_(fd) {}

Sink::Sink(std::string* memory) : memory_(memory) {}

void Sink::Add(std::string_view piece) {
  if (error_ != 0 || piece.empty()) return;
  size_ += piece.size();
  if (memory_ != nullptr) {
    // The one place a text is held whole (a device or a FIFO): running out
    // of memory there is the caller's to report, not an abort.
    try {
      memory_->append(piece);
    } catch (const std::bad_alloc&) {
      error_ = ENOMEM;
    }
    return;
  }
  if (count_ == kMaxPieces && WritePending() != 0) return;
  pieces_[count_++] = iovec{const_cast<char*>(piece.data()), piece.size()};
}

int Sink::WritePending() {
  iovec* next = pieces_;
  int left = count_;
  count_ = 0;
  while (left > 0 && error_ == 0) {
    ssize_t n = ::writev(fd_, next, left);
    if (n < 0) {
      if (errno != EINTR) error_ = errno;
      continue;
    }
    if (n == 0) {
      error_ = EIO;  // no progress: an error, never a spin
      break;
    }
    size_t done = static_cast<size_t>(n);
    while (left > 0 && done >= next->iov_len) {
      done -= next->iov_len;
      ++next;
      --left;
    }
    if (left > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + done;
      next->iov_len -= done;
    }
  }
  return error_;
}

int Sink::Flush() {
  if (memory_ != nullptr || error_ != 0) return error_;
  return WritePending();
}

}  // namespace platform

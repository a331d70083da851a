#include "platform/base/sink.h"

#include <errno.h>
#include <unistd.h>

#include <new>

namespace platform {

namespace {
constexpr size_t kZeroBlockSize = 64 * 1024;
const char zero_block[kZeroBlockSize] = {};
}  // namespace

std::string_view ZeroBlock() { return std::string_view(zero_block, kZeroBlockSize); }

Sink::Sink(int fd, bool holes) : fd_(fd), holes_(holes) {}

Sink::Sink(std::string* memory) : memory_(memory) {}

void Sink::Add(std::string_view piece) {
  if (error_ != 0 || piece.empty()) return;
  size_ += piece.size();
  if (memory_ != nullptr) {
    try {
      memory_->append(piece);
    } catch (const std::bad_alloc&) {
      error_ = ENOMEM;
    }
    return;
  }
  bool zeros = piece.data() >= zero_block && piece.data() < zero_block + kZeroBlockSize;
  if (zeros && holes_) {
    if (WritePending() != 0) return;
    if (::lseek(fd_, static_cast<off_t>(piece.size()), SEEK_CUR) < 0) {
      error_ = errno;
      return;
    }
    hole_at_end_ = true;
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
    hole_at_end_ = false;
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

int Sink::Finish() {
  if (Flush() != 0) return error_;
  if (hole_at_end_ && ::ftruncate(fd_, static_cast<off_t>(size_)) != 0) error_ = errno;
  hole_at_end_ = false;
  return error_;
}

}  // namespace platform

#include "platform/base/fd.h"

#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include <new>

namespace platform {

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    Reset();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

int Fd::Close() {
  if (fd_ < 0) return 0;
  int err = ::close(fd_) == 0 ? 0 : errno;
  fd_ = -1;
  // The descriptor is gone either way; EINTR from close must not be retried.
  return err == EINTR ? 0 : err;
}

void Fd::Reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

namespace {

// One loop for write and pwrite: `step` writes at most `n` bytes at `done`.
template <class Step>
int WriteLoop(std::string_view data, Step step) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = step(data.data() + done, data.size() - done, done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    done += static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace

int WriteAll(int fd, std::string_view data) {
  return WriteLoop(data, [fd](const char* p, size_t n, size_t) { return ::write(fd, p, n); });
}

int WriteAllAt(int fd, std::string_view data, off_t offset) {
  return WriteLoop(data, [fd, offset](const char* p, size_t n, size_t done) {
    return ::pwrite(fd, p, n, offset + static_cast<off_t>(done));
  });
}

AlignedBlock::AlignedBlock(size_t size) : size_(size) {
  void* p = nullptr;
  if (::posix_memalign(&p, 4096, size) != 0) throw std::bad_alloc();
  data_.reset(static_cast<char*>(p));
}

void AlignedBlock::Free::operator()(char* p) const { ::free(p); }

bool HasZeroByte(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace platform

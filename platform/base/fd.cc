#include "platform/base/fd.h"

#include <errno.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <new>

namespace platform {

int Fd::Close() {
  if (fd_ < 0) return 0;
  int err = ::close(std::exchange(fd_, -1)) == 0 ? 0 : errno;
  // The descriptor is gone either way; EINTR from close must not be retried.
  return err == EINTR ? 0 : err;
}

void Fd::Reset() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

int WriteAll(int fd, std::string_view data, off_t offset) {
  for (size_t done = 0; done < data.size();) {
    const char* p = data.data() + done;
    size_t left = data.size() - done;
    ssize_t n = offset < 0 ? ::write(fd, p, left)
                           : ::pwrite(fd, p, left, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    done += static_cast<size_t>(n);
  }
  return 0;
}

AlignedBlock NewAlignedBlock(size_t size) {
  void* p = nullptr;
  if (::posix_memalign(&p, 4096, size) != 0) throw std::bad_alloc();
  return AlignedBlock(static_cast<char*>(p), &::free);
}

bool HasZeroByte(std::string_view text) { return text.find('\0') != std::string_view::npos; }

void DisableCoreDumps() { (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

}  // namespace platform

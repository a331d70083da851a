#include "platform/base/fd.h"

#include <errno.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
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

void ReserveText(std::string* text, size_t n, size_t likely) {
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  if (n <= text->capacity()) return;
  const char* before = text->data();
  text->reserve(n);
  likely = std::min(likely, text->capacity());
  if (text->data() == before || likely < kHugePage) return;
  auto from = (reinterpret_cast<uintptr_t>(text->data()) + kHugePage - 1) & ~(kHugePage - 1);
  auto to = (reinterpret_cast<uintptr_t>(text->data()) + likely) & ~(kHugePage - 1);
  if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

bool HasZeroByte(std::string_view text) { return text.find('\0') != std::string_view::npos; }

void DisableCoreDumps() { (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

}  // namespace platform

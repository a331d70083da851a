#include "platform/base/file.h"

#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <new>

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
  if (S_ISREG(st.st_mode)) {
    size_hint_ = st.st_size;
    return Error();  // where the flag changes nothing
  }
  // From here on a peer exists; reads may wait for it like any read.
  int flags = ::fcntl(fd_.get(), F_GETFL);
  if (flags >= 0) (void)::fcntl(fd_.get(), F_SETFL, flags & ~O_NONBLOCK);
  return Error();
}

Error FileReader::Rewind() {
  return ::lseek(fd_.get(), 0, SEEK_SET) == 0 ? Error() : ErrnoError("read", path_, errno);
}

Error FileReader::Read(char* buf, size_t n, size_t* got) {
  *got = 0;
  if (!fifo_head_.empty()) {
    *got = fifo_head_.copy(buf, n);
    fifo_head_.erase(0, *got);
    return Error();
  }
  ssize_t r;
  do {
    r = ::read(fd_.get(), buf, n);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return ErrnoError("read", path_, errno);
  *got = static_cast<size_t>(r);
  return Error();
}

Error FileReader::Next(std::string_view* piece) {
  if (!buf_) buf_ = NewAlignedBlock(kChunkSize);
  size_t got = 0;  // 0 after a failure too
  Error err = Read(buf_.get(), kChunkSize, &got);
  *piece = std::string_view(buf_.get(), got);
  return err;
}

void Sink::Add(std::string_view piece) {
  if (error_ != 0 || piece.empty()) return;
  size_ += piece.size();
  // Running out of memory is the caller's to report, not an abort.
  try {
    if (memory_ != nullptr) {
      memory_->append(piece);  // the one place a text is held whole: a device or a FIFO
      return;
    }
    if (!block_) block_ = NewAlignedBlock(kBlockSize);
  } catch (const std::bad_alloc&) {
    error_ = ENOMEM;
    return;
  }
  while (!piece.empty()) {
    size_t n = std::min(piece.size(), kBlockSize - used_);
    memcpy(block_.get() + used_, piece.data(), n);
    used_ += n;
    piece.remove_prefix(n);
    if (used_ == kBlockSize && Flush() != 0) return;
  }
}

int Sink::Flush() {
  if (error_ == 0 && used_ > 0) error_ = WriteAll(fd_, std::string_view(block_.get(), used_));
  used_ = 0;
  return error_;
}

namespace {

// From this size on, what is read is most often a parameter file whose
// records (about four times its size, in small blocks living until the
// process ends) get a heap readied for them; a manifest read whole for the
// placeholder check gets the same, harmlessly: it grows once by that much and asks for huge pages
// there, since a fault per 4 KiB page costs more than the work done on its
// bytes, and freed large blocks stay in it for reuse. Only advice: where the
// system declines, nothing changes. The 10 MB row of bench/run needs it.
constexpr off_t kLargeFile = 1 << 20;

void PrepareHeap(size_t bytes) {
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  // Large blocks come from the heap too (32 MiB is the most glibc takes),
  // and what is freed is neither unmapped nor trimmed.
  int pad = static_cast<int>(bytes < (1u << 29) ? bytes : (1u << 29));
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 2 * pad);
  mallopt(M_TOP_PAD, pad);
  // One block makes the heap grow by the pad; only the part that grew is advised.
  auto before = reinterpret_cast<uintptr_t>(sbrk(0));
  void* volatile block = malloc(kHugePage);  // volatile: a block never used would be left out
  free(block);
  auto end = reinterpret_cast<uintptr_t>(sbrk(0));
  uintptr_t from = (before + kHugePage - 1) & ~(kHugePage - 1);
  uintptr_t to = end & ~(kHugePage - 1);
  if (to > from) (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

}  // namespace

Error ReadFile(const std::string& path, std::string* contents) {
  contents->clear();
  FileReader reader;
  if (Error err = reader.Open(path); !err.ok()) return err;
  if (reader.size_hint() >= kLargeFile) PrepareHeap(4 * static_cast<size_t>(reader.size_hint()));
  // Read straight into the result, growing it geometrically; the size from
  // fstat is only a first guess (files may grow, /proc files report 0).
  // Running out of memory is an error like any other, not an abort: the
  // parameter file is the one input whose size the runner does not bound.
  try {
    contents->resize(reader.size_hint() > 0 ? static_cast<size_t>(reader.size_hint()) + 1 : 4096);
    size_t used = 0;
    for (size_t got = 1; got > 0; used += got) {  // until a read gets nothing
      if (used == contents->size()) contents->resize(contents->size() * 2);
      if (Error err = reader.Read(contents->data() + used, contents->size() - used, &got);
          !err.ok()) {
        contents->clear();
        return err;
      }
    }
    contents->resize(used);
  } catch (const std::bad_alloc&) {
    std::string().swap(*contents);
    return ErrnoError("read", path, ENOMEM);
  }
  return Error();
}

}  // namespace platform

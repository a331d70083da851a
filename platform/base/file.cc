#include "platform/base/file.h"

#include <errno.h>
#include <malloc.h>
#include <stdint.h>
#include <sys/mman.h>
#include <unistd.h>

#include <new>

#include "platform/base/file_reader.h"

namespace platform {
namespace {

// From this size on, what is read is a parameter file whose records (about
// four times its size, in small blocks living until the process ends) get a
// heap readied for them: it grows once by that much and asks for huge pages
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
    for (;;) {
      if (used == contents->size()) contents->resize(contents->size() * 2);
      size_t got = 0;
      if (Error err = reader.Read(contents->data() + used, contents->size() - used, &got);
          !err.ok()) {
        contents->clear();
        return err;
      }
      if (got == 0) break;
      used += got;
    }
    contents->resize(used);
  } catch (const std::bad_alloc&) {
    std::string().swap(*contents);
    return ErrnoError("read", path, ENOMEM);
  }
  return Error();
}

}  // namespace platform

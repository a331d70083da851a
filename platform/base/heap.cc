#include "platform/base/heap.h"

#include <malloc.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

namespace platform {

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

}  // namespace platform

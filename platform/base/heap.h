#ifndef PLATFORM_BASE_HEAP_H_
#define PLATFORM_BASE_HEAP_H_

#include <stddef.h>

namespace platform {

// Readies the heap for about `bytes` of small blocks that live until the
// process ends (the records of a large parameter file): it grows once by
// that much and asks for huge pages there, since a fault per 4 KiB page
// costs more than the work done on its bytes, and freed large blocks stay
// in it for reuse. Only advice: where the system declines, nothing changes.
void PrepareHeap(size_t bytes);

}  // namespace platform

#endif  // PLATFORM_BASE_HEAP_H_

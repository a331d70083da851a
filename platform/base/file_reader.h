#ifndef PLATFORM_BASE_FILE_READER_H_
#define PLATFORM_BASE_FILE_READER_H_

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/base/fd.h"

namespace platform {

// Reads a file front to back in pieces of bounded size. Opening never waits
// for a peer: a FIFO with no writer fails with "no such device or address".
// A sparse file's holes are read like any bytes. Errors read
// "open <path>: ..." or "read <path>: ...".
class FileReader {
 public:
  static constexpr size_t kChunkSize = 256 * 1024;

  Error Open(const std::string& path);
  // The next piece, valid until the next call; empty at the end of the file.
  Error Next(std::string_view* piece);
  // Starts again from the first byte (regular files only).
  Error Rewind();
  // Reads up to `n` bytes into `buf`; *got is 0 at the end.
  Error Read(char* buf, size_t n, size_t* got);
  // The size fstat reported at opening for a regular file, else 0.
  off_t size_hint() const { return size_hint_; }

 private:
  std::string path_;
  Fd fd_;
  off_t size_hint_ = 0;
  // A FIFO's first bytes, read to learn that a writer is there.
  std::string fifo_head_;
  std::optional<AlignedBlock> buf_;
};

}  // namespace platform

#endif  // PLATFORM_BASE_FILE_READER_H_

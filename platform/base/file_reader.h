#ifndef PLATFORM_BASE_FILE_READER_H_
#define PLATFORM_BASE_FILE_READER_H_

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/base/fd.h"

namespace platform {

// Reads a file front to back in pieces of bounded size. Opening never waits
// for a peer: a FIFO with no writer fails with "no such device or address".
// The holes of a sparse file come back as pieces inside ZeroBlock() without
// being read. Errors read "open <path>: ..." or "read <path>: ...".
class FileReader {
 public:
  static constexpr size_t kChunkSize = 256 * 1024;

  Error Open(const std::string& path);
  // The next piece, valid until the next call; empty at the end of the file.
  Error Next(std::string_view* piece);
  // Starts again from the first byte (regular files only).
  Error Rewind();
  // Reads up to `n` bytes into `buf` (no holes); *got is 0 at the end.
  Error Read(char* buf, size_t n, size_t* got);
  // The size fstat reported at opening for a regular file, else 0.
  off_t size_hint() const { return size_hint_; }
  // The descriptor, for a caller that reads the same file again.
  int fd() const { return fd_.get(); }

 private:
  Error ReadError(int err) const;

  std::string path_;
  Fd fd_;
  off_t size_hint_ = 0;
  // A FIFO's first bytes, read to learn that a writer is there.
  std::string fifo_head_;
  std::unique_ptr<char[]> buf_;
  // Sparse files: where the current data run ends (-1: not tracked).
  bool sparse_ = false;
  off_t pos_ = 0;
  off_t data_end_ = -1;
  off_t hole_end_ = 0;
};

}  // namespace platform

#endif  // PLATFORM_BASE_FILE_READER_H_

#ifndef PLATFORM_BASE_STAGING_H_
#define PLATFORM_BASE_STAGING_H_

#include <cstdint>
#include <memory>
#include <string>

#include "platform/base/fd.h"
#include "platform/base/sink.h"
#include "platform/base/temp_file.h"

namespace platform {

// Holds a whole text while a file is rewritten in place: the new text before
// it is copied over, or the old one to write back after a failure. It lives
// in an unnamed file where a directory allows one, otherwise in memory.
class Staging {
 public:
  // Starts an empty text in an unnamed file in `dir`; false if none can be
  // made there.
  bool OpenIn(const std::string& dir);
  // Starts an empty text in memory.
  void OpenInMemory();
  // Takes over a temporary file that already holds `size` bytes.
  void Adopt(TempFile* file, uint64_t size);

  // Where the text goes; Finish it before reading.
  Sink& sink() { return *sink_; }
  uint64_t size() const { return size_; }
  // Writes the whole text to `fd` from offset 0 with pwrite, one block at a
  // time. Returns 0 or an errno.
  [[nodiscard]] int CopyTo(int fd);
  // Writes the whole text to `fd` from its current offset, for files
  // without offsets (devices, FIFOs).
  [[nodiscard]] int WriteTo(int fd);
  // Records the size once the sink is finished.
  void Finished() { size_ = sink_->size(); }

 private:
  TempFile file_;
  std::string memory_;
  bool in_memory_ = false;
  std::unique_ptr<Sink> sink_;
  uint64_t size_ = 0;
};

}  // namespace platform

#endif  // PLATFORM_BASE_STAGING_H_

#ifndef PLATFORM_BASE_FILE_H_
#define PLATFORM_BASE_FILE_H_

#include <sys/types.h>

#include <cstdint>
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
  AlignedBlock buf_{nullptr, &::free};
};

// Gathers the pieces of a file's new text into one page-aligned block and
// writes it whole, so that every write starts on a page of the file from a
// page of memory: the kernel copies such blocks about twice as fast as many
// small pieces at shifting offsets, which costs more than the one copy into
// the block. The first failure sticks: later pieces are dropped and
// Flush repeats it.
class Sink {
 public:
  static constexpr size_t kBlockSize = 256 * 1024;

  // Writes to `fd` from its current offset.
  explicit Sink(int fd) : fd_(fd) {}
  // Appends to `*memory`.
  explicit Sink(std::string* memory) : memory_(memory) {}
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  // Adds a copy of a piece. Memory running out, for the block or for the
  // text held whole, is ENOMEM.
  void Add(std::string_view piece);
  // Writes what the block still holds (for memory nothing waits); returns 0
  // or the first errno.
  [[nodiscard]] int Flush();
  // 0, or the first errno.
  int error() const { return error_; }
  // Bytes added so far.
  uint64_t size() const { return size_; }

 private:
  int fd_ = -1;
  std::string* memory_ = nullptr;
  AlignedBlock block_{nullptr, &::free};
  size_t used_ = 0;
  uint64_t size_ = 0;
  int error_ = 0;
};

// Reads the whole file at `path` into `*contents`. Errors read
// "open <path>: ..." or "read <path>: ..." (a directory fails in reading, a
// FIFO without a writer in opening, memory running out in reading).
Error ReadFile(const std::string& path, std::string* contents);

// Makes `data` the content of a new file at `path` (in a directory of ours),
// owned by the running user with bits 0600 from its creation and renamed
// over whatever `path` named (a symbolic link there is replaced, not
// followed): no earlier owner, mode or open descriptor sees the new bytes,
// and a failure leaves the old file as it was. Only where the directory
// refuses new files is an existing regular file of the running user
// rewritten in place instead. Not synced: after a crash the name holds the
// old text, the new one, or nothing, and the next run writes it again.
// With `old`, a file the rename replaced is handed back open, so that its
// inode is freed when the caller closes it, off the critical path.
Error WritePrivateFile(const std::string& path, std::string_view data, Fd* old = nullptr);

// A file's new text, which can be made more than once.
class Source {
 public:
  virtual ~Source() = default;
  // Adds the whole text to `sink`, from its first byte on every call. A
  // failure of the sink stops it quietly (the sink keeps it); a failure of
  // its own is returned, and stops the write-back with the file untouched.
  virtual Error Emit(Sink& sink) = 0;
};

// Makes the text of `source` the whole new content of the file that `path`
// names (symbolic links followed, 40 at most; a /proc link such as
// /dev/stdin denotes the open file itself), so that a failure never leaves
// it lost, cut short or mixed:
//  - a regular file with one link gets a new file beside it (unnamed until
//    it is complete) that is synced, given the old file's owner, bits and
//    extended attributes after its last write, and renamed over;
//  - where that would lose any of them, or is impossible (a second link, a
//    bind-mounted file, a directory that refuses new files or has no room),
//    the new text and the old are staged in unnamed files (beside the file,
//    else in `spare_dir`), room is reserved, and the new text is copied over
//    the file with termination signals held, the old written back if that
//    fails;
//  - a device or a FIFO gets the text once it is complete in memory;
//  - a file that no longer exists is created with bits 0666 before the umask.
// `*old` receives a descriptor of the file's old inode: closing the last one
// of a large file frees its blocks, which the caller may do later. Error
// texts name `path` as given, with the failing call's word: open, read,
// write or close; a failure of the source is returned as it is.
Error ReplaceFile(const std::string& path, const std::string& spare_dir, Source& source, Fd* old);

}  // namespace platform

#endif  // PLATFORM_BASE_FILE_H_

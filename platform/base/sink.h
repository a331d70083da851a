#ifndef PLATFORM_BASE_SINK_H_
#define PLATFORM_BASE_SINK_H_

#include <sys/uio.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// Gathers the pieces of a file's new text and hands them to the file in few
// system calls (writev), so a text made of many small pieces costs no copy.
// The first failure sticks: later pieces are dropped and Flush repeats it.
class Sink {
 public:
  // Writes to `fd` from its current offset.
  explicit Sink(int fd);
  // Appends to `*memory`; an allocation failure is ENOMEM.
  explicit Sink(std::string* memory);
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  // Adds a piece, which must stay valid until the next Flush.
  void Add(std::string_view piece);
  // Writes everything added so far; returns 0 or the first errno.
  [[nodiscard]] int Flush();
  // Bytes added so far.
  uint64_t size() const { return size_; }

 private:
  static constexpr int kMaxPieces = 512;
  [[nodiscard]] int WritePending();

  int fd_ = -1;
  std::string* memory_ = nullptr;
  iovec pieces_[kMaxPieces];
  int count_ = 0;
  uint64_t size_ = 0;
  int error_ = 0;
};

}  // namespace platform

#endif  // PLATFORM_BASE_SINK_H_

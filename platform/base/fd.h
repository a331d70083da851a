#ifndef PLATFORM_BASE_FD_H_
#define PLATFORM_BASE_FD_H_

#include <stdlib.h>
#include <sys/types.h>

#include <memory>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace platform {

// Owns one open descriptor and closes it on every way out.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    Reset();
    fd_ = std::exchange(other.fd_, -1);
    return *this;
  }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now; returns 0 or the errno of close.
  [[nodiscard]] int Close();
  // Closes quietly, for paths that already report another error.
  void Reset();

 private:
  int fd_ = -1;
};

// Writes all of `data` to `fd` (at `offset` with pwrite, if one is given),
// going on after short writes and EINTR. Returns 0 or an errno; a write that
// makes no progress gives EIO rather than a loop that never ends.
[[nodiscard]] int WriteAll(int fd, std::string_view data, off_t offset = -1);

// A page-aligned block for bulk reads and copies: the kernel copies into a
// page-aligned buffer several times faster than into one a few bytes past a
// boundary. NewAlignedBlock throws std::bad_alloc like any allocation.
using AlignedBlock = std::unique_ptr<char, decltype(&::free)>;
AlignedBlock NewAlignedBlock(size_t size);

// Makes room for `n` bytes in `*text`, keeping what it holds. A large
// buffer's first `likely` bytes (all of it by default) are asked to be
// backed by huge pages before they are first touched: a fault per 4 KiB
// page costs more than the work a run does on its bytes, while a huge page
// past the text's end would be resident for nothing. Only advice; throws
// std::bad_alloc like any allocation.
void ReserveText(std::string* text, size_t n, size_t likely = SIZE_MAX);

// A path or argument holding a zero byte would silently be cut short in the
// system call's C string; callers refuse it the way the system refuses a bad
// argument.
bool HasZeroByte(std::string_view text);

// Keeps the process's memory, which holds credentials, out of core dumps and
// away from other processes of the same user (ptrace, /proc/<pid>/mem). A
// program started later gets its own setting back at exec.
void DisableCoreDumps();

}  // namespace platform

#endif  // PLATFORM_BASE_FD_H_

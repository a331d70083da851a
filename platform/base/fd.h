#ifndef PLATFORM_BASE_FD_H_
#define PLATFORM_BASE_FD_H_

#include <stdlib.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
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

// Writes all of `data` to `fd` (at `offset` with pwrite, if given) through
// short writes and EINTR. 0 or an errno; a write making no progress is EIO.
[[nodiscard]] int WriteAll(int fd, std::string_view data, off_t offset = -1);

// A page-aligned block for bulk copies, which the kernel fills several times
// faster than a misaligned one. Throws std::bad_alloc like any allocation.
using AlignedBlock = std::unique_ptr<char, decltype(&::free)>;
AlignedBlock NewAlignedBlock(size_t size);

// Makes room for `n` bytes in `*text`, keeping what it holds. A large buffer's
// first `likely` bytes (all by default) are advised onto huge pages before
// first touch: a fault per 4 KiB page costs more than a run's work on them,
// one past the text's end would be resident for nothing. Throws bad_alloc.
void ReserveText(std::string* text, size_t n, size_t likely = SIZE_MAX);

// A zero byte would silently cut a path or argument short in the system call;
// callers refuse it as the system refuses a bad argument.
bool HasZeroByte(std::string_view text);

// Keeps memory holding credentials out of core dumps and from other processes
// of the user (ptrace, /proc/<pid>/mem); a program exec'd later resets it.
void DisableCoreDumps();

}  // namespace platform

#endif  // PLATFORM_BASE_FD_H_

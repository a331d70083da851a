#include "platform/base/staging.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <string_view>

namespace platform {
namespace {
constexpr size_t kBlock = 1 << 20;
}  // namespace

bool Staging::OpenIn(const std::string& dir) {
  file_.fd().Reset();
  if (file_.Create(dir, 0600) != 0) return false;
  // A named file (no O_TMPFILE here) is only a scratch copy: unnamed at once.
  file_.Unlink();
  in_memory_ = false;
  sink_ = std::make_unique<Sink>(file_.fd().get(), /*holes=*/false);
  return true;
}

void Staging::OpenInMemory() {
  file_.fd().Reset();
  in_memory_ = true;
  std::string().swap(memory_);
  sink_ = std::make_unique<Sink>(&memory_);
}

void Staging::Adopt(TempFile* file, uint64_t size) {
  file_.fd() = std::move(file->fd());
  file->Unlink();
  size_ = size;
}

int Staging::WriteTo(int fd) {
  if (in_memory_) return WriteAll(fd, memory_);
  std::unique_ptr<char[]> buf(new (std::nothrow) char[kBlock]);
  if (buf == nullptr) return ENOMEM;
  for (uint64_t off = 0; off < size_;) {
    ssize_t n = ::pread(file_.fd().get(), buf.get(), kBlock, static_cast<off_t>(off));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    if (int err = WriteAll(fd, std::string_view(buf.get(), static_cast<size_t>(n)))) return err;
    off += static_cast<uint64_t>(n);
  }
  return 0;
}

int Staging::CopyTo(int fd) {
  if (in_memory_) {
    for (uint64_t off = 0; off < size_; off += kBlock) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(kBlock, size_ - off));
      if (int err =
              WriteAllAt(fd, std::string_view(memory_.data() + off, n), static_cast<off_t>(off))) {
        return err;
      }
    }
    return 0;
  }
  std::unique_ptr<char[]> buf(new (std::nothrow) char[kBlock]);
  if (buf == nullptr) return ENOMEM;
  for (uint64_t off = 0; off < size_;) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(kBlock, size_ - off));
    ssize_t n = ::pread(file_.fd().get(), buf.get(), want, static_cast<off_t>(off));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;  // the staged text cannot end early
    if (int err = WriteAllAt(fd, std::string_view(buf.get(), static_cast<size_t>(n)),
                             static_cast<off_t>(off))) {
      return err;
    }
    off += static_cast<uint64_t>(n);
  }
  return 0;
}

}  // namespace platform

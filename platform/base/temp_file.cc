#include "platform/base/temp_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace platform {
namespace {
constexpr int kAttempts = 16;
}  // namespace

std::string DirName(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string TempFile::NewName() const {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[6] = {};
  if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != sizeof bytes) {
    unsigned long mix = static_cast<unsigned long>(::getpid()) * 2654435761u ^
                        static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&bytes));
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(mix >>= 5);
  }
  std::string name = dir_ + "/.k8s-deploy-";
  for (unsigned char b : bytes) name.push_back(kChars[b % (sizeof kChars - 1)]);
  return name;
}

int TempFile::Create(const std::string& dir, mode_t mode) {
  dir_ = dir;
  fd_ = Fd(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
  if (fd_.valid()) return 0;
  // Only a file system without unnamed files falls back to a named one.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
  for (int i = 0; i < kAttempts; ++i) {
    std::string name = NewName();
    fd_ = Fd(::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (fd_.valid()) {
      name_ = name;
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

int TempFile::Link() {
  if (!name_.empty()) return 0;
  std::string by_fd = "/proc/self/fd/" + std::to_string(fd_.get());
  for (int i = 0; i < kAttempts; ++i) {
    std::string name = NewName();
    // AT_EMPTY_PATH needs a privilege; the /proc name works for anyone.
    int rc = ::linkat(fd_.get(), "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH);
    if (rc != 0 && errno != EEXIST) {
      rc = ::linkat(AT_FDCWD, by_fd.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
    }
    if (rc == 0) {
      name_ = name;
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

int TempFile::RenameOver(const std::string& target) {
  if (int err = Link()) return err;
  if (::rename(name_.c_str(), target.c_str()) != 0) return errno;
  name_.clear();
  return 0;
}

void TempFile::SyncDir() const {
  Fd dir(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) (void)::fsync(dir.get());
}

void TempFile::Unlink() {
  if (!name_.empty()) ::unlink(name_.c_str());
  name_.clear();
}

}  // namespace platform

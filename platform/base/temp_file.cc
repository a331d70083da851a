#include "platform/base/temp_file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr int kAttempts = 16;
constexpr char kPrefix[] = ".k8s-deploy-";
constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t kRandomChars = 6;

bool OurName(const char* name) {
  size_t prefix = sizeof kPrefix - 1;
  return strncmp(name, kPrefix, prefix) == 0 && strlen(name) == prefix + kRandomChars &&
         strspn(name + prefix, kChars) == kRandomChars;
}

// Removes the names runs killed between naming and renaming left in `dir`:
// files of that pattern, of the running user, whose lock no live run holds
// (a killed run's went with it), never `own`, this run's name there.
void RemoveLeftovers(const std::string& dir, const std::string& own) {
  // A buffer on the stack: opendir's 32 KiB heap one costs more page faults than the scan.
  Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  alignas(dirent64) char buf[4096];
  ssize_t n;
  while (d.valid() && (n = ::getdents64(d.get(), buf, sizeof buf)) > 0) {
    for (ssize_t at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buf + at);
      at += entry->d_reclen;
      struct stat st;
      if (!OurName(entry->d_name) || own == dir + "/" + entry->d_name ||
          ::fstatat(d.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
          !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        continue;
      }
      Fd file(::openat(d.get(), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      if (file.valid() && ::flock(file.get(), LOCK_EX | LOCK_NB) == 0) {
        (void)::unlinkat(d.get(), entry->d_name, 0);
      }
    }
  }
}

// Tries `make` on fresh names in `dir` until one is not taken; returns 0 or
// an errno, with the name that `make` took in `*name`.
template <class Make>
int WithNewName(const std::string& dir, std::string* name, Make make) {
  for (int i = 0; i < kAttempts; ++i) {
    unsigned char bytes[kRandomChars] = {};
    (void)::getrandom(bytes, sizeof bytes, GRND_NONBLOCK);  // unready: zeros, still a name
    std::string candidate = dir + "/" + kPrefix;
    for (unsigned char b : bytes) candidate.push_back(kChars[b % (sizeof kChars - 1)]);
    if (make(candidate.c_str()) == 0) {
      *name = std::move(candidate);
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

}  // namespace

std::string DirName(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

int TempFile::Create(const std::string& dir) {
  dir_ = dir;
  struct statx stx;
  if (::statx(AT_FDCWD, dir.c_str(), 0, 0, &stx) == 0 &&
      (stx.stx_attributes & (STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE)) != 0) {
    return EPERM;
  }
  // Unnamed, the file is locked before any other run can see it.
  fd_ = Fd(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fd_.valid()) {
    (void)::flock(fd_.get(), LOCK_EX);
  } else {
    // Only a file system without unnamed files falls back to a named one.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
    int err = WithNewName(dir, &name_, [this](const char* name) {
      fd_ = Fd(::open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (!fd_.valid()) return -1;
      // Named before locked: another run's scan may have taken the name since.
      struct stat mine, named;
      (void)::flock(fd_.get(), LOCK_EX);
      if (::fstat(fd_.get(), &mine) == 0 && ::stat(name, &named) == 0 &&
          mine.st_ino == named.st_ino && mine.st_dev == named.st_dev) {
        return 0;
      }
      errno = EEXIST;  // try another name
      return -1;
    });
    if (err != 0) return err;
  }
  RemoveLeftovers(dir, name_);
  return 0;
}

int TempFile::Link() {
  if (!name_.empty()) return 0;
  std::string by_fd = "/proc/self/fd/" + std::to_string(fd_.get());
  return WithNewName(dir_, &name_, [&](const char* name) {
    // AT_EMPTY_PATH needs a privilege; the /proc name works for anyone.
    int rc = ::linkat(fd_.get(), "", AT_FDCWD, name, AT_EMPTY_PATH);
    if (rc != 0 && errno != EEXIST) {
      rc = ::linkat(AT_FDCWD, by_fd.c_str(), AT_FDCWD, name, AT_SYMLINK_FOLLOW);
    }
    return rc;
  });
}

void TempFile::Unlink() {
  if (!name_.empty()) ::unlink(name_.c_str());
  name_.clear();
}

int TempFile::RenameOver(const std::string& target) {
  if (int err = Link()) return err;
  if (::rename(name_.c_str(), target.c_str()) != 0) return errno;
  name_.clear();
  return 0;
}

}  // namespace platform

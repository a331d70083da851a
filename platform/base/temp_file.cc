#include "platform/base/temp_file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <string>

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

// When this run first made a file: what is older comes from an earlier run.
// The coarse clock is the one file times are taken from, so no file made
// after this moment can look older than it.
const timespec& RunStart() {
  static const timespec start = [] {
    timespec now = {};
    (void)::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return now;
  }();
  return start;
}

// Removes the names a run killed between naming its file and renaming it
// left in `dir`: only files of that pattern, of the running user, changed
// before this run began (a concurrent run's file is newer), and never
// `own`, the name this run holds there.
void RemoveLeftovers(const std::string& dir, const std::string& own) {
  const timespec& start = RunStart();
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  while (const dirent* entry = ::readdir(d)) {
    struct stat st;
    if (!OurName(entry->d_name) || own == dir + "/" + entry->d_name ||
        ::fstatat(::dirfd(d), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      continue;
    }
    bool older = st.st_ctim.tv_sec < start.tv_sec ||
                 (st.st_ctim.tv_sec == start.tv_sec && st.st_ctim.tv_nsec < start.tv_nsec);
    if (S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && older) {
      (void)::unlinkat(::dirfd(d), entry->d_name, 0);
    }
  }
  ::closedir(d);
}

// Tries `make` on fresh names in `dir` until one is not taken; returns 0 or
// an errno, with the name that `make` took in `*name`.
template <class Make>
int WithNewName(const std::string& dir, std::string* name, Make make) {
  for (int i = 0; i < kAttempts; ++i) {
    unsigned char bytes[kRandomChars] = {};
    (void)::getrandom(bytes, sizeof bytes, 0);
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
  RunStart();
  struct statx stx;
  if (::statx(AT_FDCWD, dir.c_str(), 0, 0, &stx) == 0 &&
      (stx.stx_attributes & (STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE)) != 0) {
    return EPERM;
  }
  fd_ = Fd(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (!fd_.valid()) {
    // Only a file system without unnamed files falls back to a named one.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
    int err = WithNewName(dir, &name_, [this](const char* name) {
      fd_ = Fd(::open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      return fd_.valid() ? 0 : -1;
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

int TempFile::RenameOver(const std::string& target) {
  if (int err = Link()) return err;
  if (::rename(name_.c_str(), target.c_str()) != 0) return errno;
  name_.clear();
  return 0;
}

void TempFile::Unlink() {
  if (!name_.empty()) ::unlink(name_.c_str());
  name_.clear();
}

}  // namespace platform

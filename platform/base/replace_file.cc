#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/file.h"

namespace platform {
namespace {

// Closes a descriptor on every way out unless released.
class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
  int get() const { return fd_; }
  // Closes now and returns 0 or the errno of close.
  int Close() {
    int err = ::close(fd_) == 0 ? 0 : errno;
    fd_ = -1;
    return err;
  }

 private:
  int fd_;
};

std::string DirName(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Follows symbolic links in the last component until a non-link or a missing
// file. Directories on the way are left to the system, which resolves them
// the same way for the target and for a file created beside it.
Error ResolveLinks(const std::string& path, std::string* target) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      *target = current;
      return Error();
    }
    char buf[PATH_MAX];
    ssize_t n = ::readlink(current.c_str(), buf, sizeof buf);
    if (n < 0) return ErrnoError("open", path, errno);
    std::string link(buf, static_cast<size_t>(n));
    current = link.front() == '/' ? link : DirName(current) + "/" + link;
  }
  return ErrnoError("open", path, ELOOP);
}

int WriteAllAt(int fd, std::string_view data, off_t offset) {
  while (!data.empty()) {
    ssize_t n = ::pwrite(fd, data.data(), data.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<size_t>(n));
    offset += n;
  }
  return 0;
}

// Rewrites the open target in place. The bytes beyond the old length are
// reserved and written first, so a text that does not fit fails before any
// old byte is touched; then the old part is overwritten and the rest cut off.
Error RewriteInPlace(FdCloser& fd, const std::string& path, std::string_view data) {
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return ErrnoError("write", path, errno);
  off_t old_size = S_ISREG(st.st_mode) ? st.st_size : 0;
  off_t new_size = static_cast<off_t>(data.size());
  if (S_ISREG(st.st_mode) && new_size > old_size) {
    if (::fallocate(fd.get(), 0, old_size, new_size - old_size) != 0 && errno != EOPNOTSUPP) {
      int err = errno;
      (void)::ftruncate(fd.get(), old_size);
      return ErrnoError("write", path, err);
    }
    if (int err = WriteAllAt(fd.get(), data.substr(static_cast<size_t>(old_size)), old_size)) {
      (void)::ftruncate(fd.get(), old_size);
      return ErrnoError("write", path, err);
    }
    data = data.substr(0, static_cast<size_t>(old_size));
  }
  int write_err = WriteAllAt(fd.get(), data, 0);
  if (write_err == 0 && S_ISREG(st.st_mode) && new_size < old_size &&
      ::ftruncate(fd.get(), new_size) != 0) {
    write_err = errno;
  }
  if (write_err == 0 && S_ISREG(st.st_mode) && ::fsync(fd.get()) != 0) write_err = errno;
  int close_err = fd.Close();
  if (write_err != 0) return ErrnoError("write", path, write_err);
  if (close_err != 0) return ErrnoError("close", path, close_err);
  return Error();
}

// Creates a target that has gone missing since it was read: nothing old can
// be lost, so it is written directly, and removed again if that fails.
Error CreateMissing(const std::string& target, const std::string& path, std::string_view data) {
  int raw = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (raw < 0) return ErrnoError("open", path, errno);
  FdCloser fd(raw);
  int write_err = WriteAllAt(fd.get(), data, 0);
  if (write_err == 0 && ::fsync(fd.get()) != 0) write_err = errno;
  int close_err = fd.Close();
  if (write_err != 0 || close_err != 0) {
    ::unlink(target.c_str());
    return ErrnoError(write_err != 0 ? "write" : "close", path, write_err ? write_err : close_err);
  }
  return Error();
}

// Errors of creating or renaming that mean "not this way", as opposed to
// "the new text does not fit" or a failing device.
bool RenameImpossible(int err) {
  return err == EBUSY || err == EXDEV || err == EACCES || err == EPERM || err == EROFS;
}

}  // namespace

Error ReplaceFile(const std::string& path, std::string_view data) {
  if (path.find('\0') != std::string::npos) return ErrnoError("open", path, EINVAL);
  std::string target;
  if (Error err = ResolveLinks(path, &target); !err.ok()) return err;

  // Opening for writing decides whether the target may be changed at all;
  // the descriptor also serves the in-place rewrite.
  int raw = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (raw < 0) {
    if (errno == ENOENT) return CreateMissing(target, path, data);
    return ErrnoError("open", path, errno);
  }
  FdCloser fd(raw);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return ErrnoError("open", path, errno);
  if (!S_ISREG(st.st_mode)) return RewriteInPlace(fd, path, data);

  std::string temp = DirName(target) + "/." + BaseName(target) + ".tmp-XXXXXX";
  int temp_raw = ::mkostemp(temp.data(), O_CLOEXEC);
  if (temp_raw < 0) {
    if (RenameImpossible(errno)) return RewriteInPlace(fd, path, data);
    return ErrnoError("write", path, errno);
  }
  FdCloser temp_fd(temp_raw);
  auto discard = [&](const char* op, int err) {
    if (temp_fd.get() >= 0) temp_fd.Close();
    ::unlink(temp.c_str());
    return ErrnoError(op, path, err);
  };
  // The owner first: changing it may clear set-id bits, which fchmod restores.
  if (::fchown(temp_fd.get(), st.st_uid, st.st_gid) != 0 ||
      ::fchmod(temp_fd.get(), st.st_mode & 07777) != 0) {
    // Without the old owner and bits a rename would change them.
    temp_fd.Close();
    ::unlink(temp.c_str());
    return RewriteInPlace(fd, path, data);
  }
  if (int err = WriteAllAt(temp_fd.get(), data, 0)) return discard("write", err);
  if (::fsync(temp_fd.get()) != 0) return discard("write", errno);
  if (int err = temp_fd.Close()) return discard("close", err);
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    if (RenameImpossible(err)) return RewriteInPlace(fd, path, data);
    return ErrnoError("write", path, err);
  }
  // Make the rename itself durable; the new text is in place either way.
  int dir = ::open(DirName(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return Error();
}

}  // namespace platform

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/base/file.h"
#include "platform/base/temp_file.h"

namespace platform {
namespace {

constexpr int kMaxLinks = 40;       // the kernel's own limit in one lookup
constexpr size_t kBlock = 1 << 20;  // the block of the in-place copies

// Follows links in the last component as the kernel would; directories on
// the way resolve alike for the target and a file beside it. A /proc link
// names an open file, not a path ("m (deleted)", "pipe:[…]"): left to the kernel.
Failure ResolveLinks(const std::string& path, std::string* target) {
  std::string current = path;
  for (int hops = 0;; ++hops) {
    struct stat st;
    struct statfs fs;
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode) ||
        (::statfs(DirName(current).c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC)) {
      *target = current;
      return {};
    }
    if (hops == kMaxLinks) return {"open", ELOOP};
    char buf[PATH_MAX];
    ssize_t n = ::readlink(current.c_str(), buf, sizeof buf);
    if (n <= 0) return {"open", n < 0 ? errno : ENOENT};
    std::string link(buf, static_cast<size_t>(n));
    current = link.front() == '/' ? link : DirName(current) + "/" + link;
  }
}

// A file's extended attribute names (none where unsupported); false where unlisted.
bool ListAttributes(int fd, std::vector<std::string>* names) {
  ssize_t len = ::flistxattr(fd, nullptr, 0);
  if (len < 0) return errno == ENOTSUP;
  std::string list(static_cast<size_t>(len), '\0');
  len = ::flistxattr(fd, list.data(), list.size());
  if (len < 0) return false;
  for (size_t at = 0; at < static_cast<size_t>(len); at += names->back().size() + 1) {
    names->emplace_back(list.c_str() + at);
  }
  return true;
}

// Gives the new file exactly the old one's owner, bits and extended attributes
// (ACLs, labels, capabilities), dropping any from its directory (a default
// ACL); after the last write, which would clear set-id bits and capabilities.
// False where any of it fails: renaming would then change the file.
bool CopyIdentity(int from, int to, const struct stat& st) {
  // The owner first: changing it clears set-id bits, which fchmod restores.
  if (::fchown(to, st.st_uid, st.st_gid) != 0 || ::fchmod(to, st.st_mode & 07777) != 0) {
    return false;
  }
  std::vector<std::string> want, have;
  if (!ListAttributes(from, &want) || !ListAttributes(to, &have)) return false;
  for (const std::string& name : have) {
    if (std::find(want.begin(), want.end(), name) == want.end() &&
        ::fremovexattr(to, name.c_str()) != 0) {
      return false;
    }
  }
  std::string value;
  for (const std::string& name : want) {
    ssize_t size = ::fgetxattr(from, name.c_str(), nullptr, 0);
    if (size < 0) return false;
    value.resize(static_cast<size_t>(size));
    size = ::fgetxattr(from, name.c_str(), value.data(), value.size());
    if (size < 0 ||
        ::fsetxattr(to, name.c_str(), value.data(), static_cast<size_t>(size), 0) != 0) {
      return false;
    }
  }
  return true;
}

// Errors of renaming that mean "not this way" rather than a failing device.
bool RenameImpossible(int err) {
  return err == EBUSY || err == EXDEV || err == EACCES || err == EPERM || err == EROFS ||
         err == ENOSPC || err == EDQUOT || err == ENAMETOOLONG || err == EMLINK;
}

// One write-back: the path as given, the file it resolves to, the text.
class Rewrite {
 public:
  Rewrite(const std::string& path, const std::string& spare_dir, std::string_view text)
      : path_(path), spare_dir_(spare_dir), text_(text) {}

  Failure Run() {
    if (HasZeroByte(path_)) return {"open", EINVAL};
    if (Failure f = ResolveLinks(path_, &target_)) return f;
    struct stat st;
    if (::stat(target_.c_str(), &st) != 0)
      return errno == ENOENT ? CreateMissing() : Failure{"open", errno};
    // Opening for writing decides whether the file may be changed at all. A
    // device or FIFO is written once: its reader sees the end when we close.
    Fd fd(::open(target_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0) return {"open", errno};
    if (!S_ISREG(st.st_mode)) {
      // A reader is there; from now on writes may wait for it.
      int flags = ::fcntl(fd.get(), F_GETFL);
      if (flags >= 0) (void)::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
      int err = WriteAll(fd.get(), text_);
      return err != 0 ? Failure{"write", err} : Failure{};
    }
    // A second name would keep the old text after a rename.
    return st.st_nlink == 1 ? ByRename(fd, st) : InPlace(fd);
  }

  // Whether a failed in-place copy could not put the old text back.
  bool mixed = false;

 private:
  // Nothing old can be lost: written directly, removed again on failure.
  Failure CreateMissing() {
    Fd fd(::open(target_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd.valid()) return {"open", errno};
    Failure f;
    if (int err = WriteAll(fd.get(), text_)) f = {"write", err};
    if (!f && ::fsync(fd.get()) != 0) f = {"write", errno};
    if (int err = fd.Close(); !f && err != 0) f = {"close", err};
    if (f) ::unlink(target_.c_str());
    return f;
  }

  Failure ByRename(Fd& fd, const struct stat& st) {
    TempFile temp;
    // Where the copy cannot be made, filled, matched or renamed; blocks freed first.
    auto in_place = [&] {
      temp.Unlink();
      temp.fd().Reset();
      return InPlace(fd);
    };
    if (temp.Create(DirName(target_)) != 0) return in_place();
    int err = WriteAll(temp.fd().get(), text_);
    if (err == ENOSPC || err == EDQUOT) return in_place();
    if (err != 0) return {"write", err};
    if (!CopyIdentity(fd.get(), temp.fd().get(), st)) return in_place();
    if (::fsync(temp.fd().get()) != 0) return {"write", errno};
    err = temp.RenameOver(target_);
    // Synced and renamed: a close error now is a file system losing what fsync took.
    if (err == 0) return (err = temp.fd().Close()) == 0 ? Failure{} : Failure{"close", err};
    return RenameImpossible(err) ? in_place() : Failure{"write", err};
  }

  // The file's present bytes in an unnamed file beside it, else in `spare_dir`
  // (on refusal or no room); where neither can, the first refusal is the failure.
  Failure SaveOld(Fd* out, off_t* size) {
    Fd from(::open(target_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!from.valid()) return {"read", errno};
    int refused = 0;
    for (const std::string& dir : {DirName(target_), spare_dir_}) {
      TempFile scratch;
      int err = scratch.Create(dir);
      if (err == 0) {
        scratch.Unlink();  // a named one too: it is only scratch
        *size = 0;
        Failure f = Copy(from.get(), scratch.fd().get(), size);
        if (!f) {
          *out = std::move(scratch.fd());
          return {};
        }
        if (f.err != ENOSPC && f.err != EDQUOT) return f;
        err = f.err;
      }
      if (refused == 0) refused = err;
    }
    return {"write", refused};
  }

  // Copies all of `from` over `to`, both from offset 0; `*size` counts the bytes.
  Failure Copy(int from, int to, off_t* size) {
    for (;;) {
      ssize_t n = ::pread(from, block_.get(), kBlock, *size);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return {"read", errno};
      if (n == 0) return {};
      if (int err = WriteAll(to, std::string_view(block_.get(), static_cast<size_t>(n)), *size)) {
        return {"write", err};
      }
      *size += n;
    }
  }

  // The old text is staged and room reserved before the file is touched, so a
  // full disk fails first; if writing fails all the same, the old bytes go back.
  Failure InPlace(Fd& fd) {
    block_ = NewAlignedBlock(kBlock);
    Fd old;
    off_t old_size = 0;
    if (Failure f = SaveOld(&old, &old_size)) return f;
    const auto size = static_cast<off_t>(text_.size());
    if (size > 0 && ::fallocate(fd.get(), FALLOC_FL_KEEP_SIZE, 0, size) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS) {
      return {"write", errno};
    }
    // Termination signals wait until the file holds a whole text again, so none
    // leaves a mix; only SIGKILL still ends the copy midway.
    sigset_t held, before;
    sigemptyset(&held);
    for (int signo : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaddset(&held, signo);
    sigprocmask(SIG_BLOCK, &held, &before);
    Failure f;
    // In blocks, as the old text comes back if this fails.
    for (size_t off = 0; !f && off < text_.size(); off += kBlock) {
      if (int err = WriteAll(fd.get(), text_.substr(off, kBlock), static_cast<off_t>(off))) {
        f = {"write", err};
      }
    }
    if (!f && size < old_size && ::ftruncate(fd.get(), size) != 0) f = {"write", errno};
    if (!f && ::fsync(fd.get()) != 0) f = {"write", errno};
    if (f) {
      // The first error is reported; whether the old text is back decides how.
      off_t restored = 0;
      mixed = Copy(old.get(), fd.get(), &restored) || ::ftruncate(fd.get(), old_size) != 0 ||
              ::fsync(fd.get()) != 0;
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return f;
  }

  const std::string& path_;
  const std::string& spare_dir_;
  std::string_view text_;
  std::string target_;
  AlignedBlock block_{nullptr, &::free};
};

}  // namespace

Error ReplaceFile(const std::string& path, const std::string& spare_dir, std::string_view text) {
  Rewrite rewrite(path, spare_dir, text);
  Failure f = rewrite.Run();
  Error err = f ? ErrnoError(f, path) : Error();  // mixed only ever follows a failure
  if (!rewrite.mixed) return err;
  return Error(err.text() + ", and writing the old text back failed too: " + path +
               " may be left partly rewritten");
}

}  // namespace platform

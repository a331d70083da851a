#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <signal.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/base/file.h"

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

// When this run started: what is older comes from an earlier run. The
// coarse clock is the one file times are taken from, so no file made after
// this moment can look older than it.
const timespec kRunStart = [] {
  timespec now = {};
  (void)::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return now;
}();

// Removes the names a run killed between naming its file and renaming it
// left in `dir`: only files of that pattern, of the running user, changed
// before this run began (a concurrent run's file is newer), and never
// `own`, the name this run holds there.
void RemoveLeftovers(const std::string& dir, const std::string& own) {
  // Read with a buffer on the stack: opendir's 32 KiB on the heap would
  // cost a fresh process more in page faults than the whole scan.
  Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  alignas(dirent64) char buf[4096];
  ssize_t n;
  while (d.valid() && (n = ::getdents64(d.get(), buf, sizeof buf)) > 0) {
    for (ssize_t at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buf + at);
      at += entry->d_reclen;
      struct stat st;
      if (!OurName(entry->d_name) || own == dir + "/" + entry->d_name ||
          ::fstatat(d.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        continue;
      }
      bool older = st.st_ctim.tv_sec < kRunStart.tv_sec || (st.st_ctim.tv_sec == kRunStart.tv_sec &&
                                                            st.st_ctim.tv_nsec < kRunStart.tv_nsec);
      if (S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && older) {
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

// The directory part of `path`: "." for a bare name, "/" for a top-level one.
std::string DirName(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A new file in a directory that becomes another file's content by rename,
// or scratch space. It is made unnamed (O_TMPFILE) where the file system
// allows and is given a name only just before the rename; elsewhere it is
// named at once. Names are short and of fixed length (".k8s-deploy-XXXXXX"),
// whatever the length of the file it replaces. A name still held at
// destruction is removed.
class TempFile {
 public:
  ~TempFile() { Unlink(); }

  // Creates the file in `dir` with bits 0600 (before the umask), open for
  // reading and writing, and removes what killed runs of this user left
  // there. An append-only or immutable directory is refused (EPERM): a name
  // made there could not be removed again. Returns 0 or an errno.
  [[nodiscard]] int Create(const std::string& dir) {
    dir_ = dir;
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

  // Gives an unnamed file its name; nothing to do for a named one. Returns 0
  // or an errno.
  [[nodiscard]] int Link() {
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

  // Removes the name, if any; the file lives on while `fd` is open.
  void Unlink() {
    if (!name_.empty()) ::unlink(name_.c_str());
    name_.clear();
  }

  // Names the file (if unnamed) and renames it over `target`. Returns 0 or
  // an errno; on success the name is no longer ours to remove.
  [[nodiscard]] int RenameOver(const std::string& target) {
    if (int err = Link()) return err;
    if (::rename(name_.c_str(), target.c_str()) != 0) return errno;
    name_.clear();
    return 0;
  }

  Fd& fd() { return fd_; }

 private:
  std::string dir_;
  Fd fd_;
  std::string name_;
};

// The kernel's own limit on symbolic links followed in one lookup.
constexpr int kMaxLinks = 40;
// The block of the in-place copies.
constexpr size_t kBlock = 1 << 20;
// Stands for "the source failed"; its Error is kept beside.
constexpr Failure kSourceFailed{"", -1};

// Follows symbolic links in the last component until a non-link or a missing
// file, as many as the kernel would. Directories on the way are left to the
// system, which resolves them the same way for the target and a file beside
// it. A link in /proc names an open file rather than a path (a deleted file
// reads "m (deleted)", a pipe "pipe:[…]"), so the kernel follows it.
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

// The names of a file's extended attributes; false where they cannot be
// listed (no attributes at all is an empty list).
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

// Gives the new file exactly the old one's owner, bits and extended
// attributes (ACLs, labels and file capabilities are attributes too),
// removing any it took from its directory (a default ACL). Done after the
// last write, which would clear set-id bits and capabilities. False where
// any of it cannot be done: renaming would then change the file.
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

// A whole text in an unnamed file, read back from offset 0.
struct Staged {
  Fd fd;
  uint64_t size = 0;
};

// One write-back: the path as given, the file it resolves to, and the
// source whose failure, kept in `source_error`, stops it.
class Rewrite {
 public:
  Rewrite(const std::string& path, const std::string& spare_dir, Source& source)
      : path_(path), spare_dir_(spare_dir), source_(source) {}

  Error source_error;

  Failure Run(Fd* old) {
    if (HasZeroByte(path_)) return {"open", EINVAL};
    if (Failure f = ResolveLinks(path_, &target_)) return f;
    struct stat st;
    if (::stat(target_.c_str(), &st) != 0)
      return errno == ENOENT ? CreateMissing() : Failure{"open", errno};
    if (!S_ISREG(st.st_mode)) return WriteWhole();
    // Opening for writing decides whether the file may be changed at all.
    Fd fd(::open(target_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0) return {"open", errno};
    // A second name would keep the old text after a rename.
    Failure f = st.st_nlink == 1 ? ByRename(fd, st) : InPlace(fd, Staged());
    *old = std::move(fd);
    return f;
  }

 private:
  Failure Emit(Sink& sink) {
    source_error = source_.Emit(sink);
    return source_error.ok() ? Failure{} : kSourceFailed;
  }

  // Nothing old can be lost: the file is written directly, and removed again
  // if that fails.
  Failure CreateMissing() {
    Fd fd(::open(target_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd.valid()) return {"open", errno};
    Sink sink(fd.get());
    Failure f = Emit(sink);
    if (int err = sink.Flush(); !f && err != 0) f = {"write", err};
    if (!f && ::fsync(fd.get()) != 0) f = {"write", errno};
    if (int err = fd.Close(); !f && err != 0) f = {"close", err};
    if (f) ::unlink(target_.c_str());
    return f;
  }

  // A device or a FIFO: nothing to write back, and no end may be known
  // (/dev/zero), so the text is held in memory until it is complete; the
  // file is opened for writing only then, since our own writer would keep a
  // FIFO's reading from ever ending. It is closed again at once: a FIFO's
  // reader (kubectl) sees the end of the text only once no writer is left.
  Failure WriteWhole() {
    std::string text;
    Sink sink(&text);
    if (Failure f = Emit(sink)) return f;
    if (int err = sink.Flush()) return {"read", err};  // memory ran out holding it
    Fd fd(::open(target_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) return {"open", errno};
    if (int err = WriteAll(fd.get(), text)) return {"write", err};
    return {};
  }

  Failure ByRename(Fd& fd, const struct stat& st) {
    TempFile temp;
    // A directory that refuses new files leaves the file itself as the place.
    if (temp.Create(DirName(target_)) != 0) return InPlace(fd, Staged());
    Sink sink(temp.fd().get());
    if (Failure f = Emit(sink)) return f;
    int err = sink.Flush();
    if (err == ENOSPC || err == EDQUOT) {
      // No room for a second copy: the text may still fit in the old one's
      // place, once this file's blocks are given back.
      temp.Unlink();
      temp.fd().Reset();
      return InPlace(fd, Staged());
    }
    if (err != 0) return {"write", err};
    Staged text{Fd(), sink.size()};
    if (CopyIdentity(fd.get(), temp.fd().get(), st)) {
      if (::fsync(temp.fd().get()) != 0) return {"write", errno};
      err = temp.RenameOver(target_);
      // The text is synced and in place: a close error now can only be a
      // file system losing what fsync accepted, which is still worth telling.
      if (err == 0) return (err = temp.fd().Close()) == 0 ? Failure{} : Failure{"close", err};
      if (!RenameImpossible(err)) return {"write", err};
    }
    // The complete text is copied over instead.
    temp.Unlink();
    text.fd = std::move(temp.fd());
    return InPlace(fd, std::move(text));
  }

  // Stages what `fill` writes into a sink: beside the file, else in
  // `spare_dir`, moving on when a place takes no file or runs out of room.
  // Where neither can, the first place's refusal is the failure.
  template <class Fill>
  Failure Stage(Fill fill, Staged* out) {
    int refused = 0;
    for (const std::string& dir : {DirName(target_), spare_dir_}) {
      TempFile scratch;
      int err = scratch.Create(dir);
      if (err == 0) {
        scratch.Unlink();  // a named one too: it is only scratch
        Sink sink(scratch.fd().get());
        if (Failure f = fill(sink)) return f;
        if ((err = sink.Flush()) == 0) {
          *out = Staged{std::move(scratch.fd()), sink.size()};
          return {};
        }
        if (err != ENOSPC && err != EDQUOT) return {"write", err};
      }
      if (refused == 0) refused = err;
    }
    return {"write", refused};
  }

  // The file's present bytes, to be written back; a failure of the sink
  // stops it quietly, as it does a Source.
  Failure SaveOld(Sink& sink) {
    Fd fd(::open(target_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) return {"read", errno};
    for (;;) {
      ssize_t n = ::read(fd.get(), block_.get(), kBlock);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return n < 0 ? Failure{"read", errno} : Failure{};
      sink.Add(std::string_view(block_.get(), static_cast<size_t>(n)));
      if (sink.error() != 0) return {};  // the sink keeps its failure
    }
  }

  // Writes a staged text over `to` from offset 0.
  Failure Copy(const Staged& from, int to) {
    for (uint64_t off = 0; off < from.size;) {
      size_t want = static_cast<size_t>(std::min<uint64_t>(kBlock, from.size - off));
      ssize_t n = ::pread(from.fd.get(), block_.get(), want, static_cast<off_t>(off));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return {"write", n < 0 ? errno : EIO};  // a staged text cannot end early
      std::string_view piece(block_.get(), static_cast<size_t>(n));
      if (int err = WriteAll(to, piece, static_cast<off_t>(off))) return {"write", err};
      off += static_cast<uint64_t>(n);
    }
    return {};
  }

  // The new text and the old are complete in staging before the file is
  // touched, and the room for the new one is reserved, so a full disk fails
  // before any old byte changes; if copying fails all the same, the old
  // bytes are written back.
  Failure InPlace(Fd& fd, Staged text) {
    block_ = NewAlignedBlock(kBlock);
    if (!text.fd.valid()) {
      if (Failure f = Stage([this](Sink& sink) { return Emit(sink); }, &text)) return f;
    }
    Staged old;
    if (Failure f = Stage([this](Sink& sink) { return SaveOld(sink); }, &old)) return f;
    if (text.size > 0 &&
        ::fallocate(fd.get(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(text.size)) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS) {
      return {"write", errno};
    }
    // The termination signals wait while the old bytes are overwritten, so
    // that none can leave a mix: one that comes takes effect when the file
    // holds a whole text again. Only SIGKILL still ends the copy midway.
    sigset_t held, before;
    sigemptyset(&held);
    for (int signo : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaddset(&held, signo);
    sigprocmask(SIG_BLOCK, &held, &before);
    Failure f = Copy(text, fd.get());
    if (!f && text.size < old.size && ::ftruncate(fd.get(), static_cast<off_t>(text.size)) != 0) {
      f = {"write", errno};
    }
    if (!f && ::fsync(fd.get()) != 0) f = {"write", errno};
    if (f) {
      // Best effort: the error to report is the first one.
      if (!Copy(old, fd.get())) (void)::ftruncate(fd.get(), static_cast<off_t>(old.size));
      (void)::fsync(fd.get());
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return f;
  }

  const std::string& path_;
  const std::string& spare_dir_;
  Source& source_;
  std::string target_;
  AlignedBlock block_{nullptr, &::free};
};

// Where the directory refuses new files: rewrites an existing regular file
// that already belongs to the running user, and nothing else, since a file
// of another user (or a link to one) would hand the new bytes to that user.
// `create_err` is why no new file could be made, the error otherwise.
Failure RewriteOwnFile(const std::string& path, std::string_view data, int create_err) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return {"open", errno == ENOENT || errno == ELOOP ? create_err : errno};
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return {"open", errno};
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return {"open", create_err};
  // The bits go first and the old text stays until they are right.
  if (::fchmod(fd.get(), 0600) != 0) return {"chmod", errno};
  if (::ftruncate(fd.get(), 0) != 0) return {"write", errno};
  if (int err = WriteAll(fd.get(), data)) return {"write", err};
  if (int err = fd.Close()) return {"close", err};
  return {};
}

Failure WriteNewFile(const std::string& path, std::string_view data, Fd* old) {
  struct stat st;
  const bool there = ::lstat(path.c_str(), &st) == 0;
  if (there && S_ISDIR(st.st_mode)) return {"open", EISDIR};
  TempFile temp;
  if (int err = temp.Create(DirName(path))) return RewriteOwnFile(path, data, err);
  // Exactly 0600, whatever the umask took away.
  if (::fchmod(temp.fd().get(), 0600) != 0) return {"chmod", errno};
  if (int err = WriteAll(temp.fd().get(), data)) return {"write", err};
  // Unsynced, a file system may report a lost write only on the last close:
  // that comes before the rename, so a failure leaves the old file.
  if (int err = temp.Link()) return {"write", err};
  if (int err = temp.fd().Close()) return {"close", err};
  // Held, the replaced inode is freed at the caller's close instead of in
  // the rename (O_PATH: a FIFO or a link there opens without blocking).
  if (old != nullptr && there) *old = Fd(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  // Renaming replaces what the name held, a symbolic link included.
  if (int err = temp.RenameOver(path)) return {err == EISDIR ? "open" : "write", err};
  return {};
}

}  // namespace

Error ReplaceFile(const std::string& path, const std::string& spare_dir, Source& source, Fd* old) {
  Rewrite rewrite(path, spare_dir, source);
  Failure f = rewrite.Run(old);
  if (!rewrite.source_error.ok()) return std::move(rewrite.source_error);
  return f ? ErrnoError(f, path) : Error();
}

Error WritePrivateFile(const std::string& path, std::string_view data, Fd* old) {
  Failure f = HasZeroByte(path) ? Failure{"open", EINVAL} : WriteNewFile(path, data, old);
  return f ? ErrnoError(f, path) : Error();
}

}  // namespace platform

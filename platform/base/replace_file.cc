#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <memory>
#include <new>

#include "platform/base/fd.h"
#include "platform/base/file.h"
#include "platform/base/staging.h"
#include "platform/base/temp_file.h"

namespace platform {
namespace {

// The kernel's own limit on symbolic links followed in one lookup.
constexpr int kMaxLinks = 40;

// Follows symbolic links in the last component until a non-link or a missing
// file, as many as the kernel would. Directories on the way are left to the
// system, which resolves them the same way for the target and a file beside it.
Error ResolveLinks(const std::string& path, std::string* target) {
  std::string current = path;
  for (int hops = 0;; ++hops) {
    struct stat st;
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      *target = current;
      return Error();
    }
    if (hops == kMaxLinks) return ErrnoError("open", path, ELOOP);
    char buf[PATH_MAX];
    ssize_t n = ::readlink(current.c_str(), buf, sizeof buf);
    if (n < 0) return ErrnoError("open", path, errno);
    if (n == 0) return ErrnoError("open", path, ENOENT);
    std::string link(buf, static_cast<size_t>(n));
    current = link.front() == '/' ? link : DirName(current) + "/" + link;
  }
}

// Gives the new file the target's owner, bits and extended attributes (ACLs
// and security labels are attributes too). False where any of them cannot
// be carried over: renaming would then lose it.
bool CopyIdentity(int from, int to, const struct stat& st) {
  // The owner first: changing it may clear set-id bits, which fchmod restores.
  if (::fchown(to, st.st_uid, st.st_gid) != 0 || ::fchmod(to, st.st_mode & 07777) != 0) {
    return false;
  }
  ssize_t len = ::flistxattr(from, nullptr, 0);
  if (len < 0) return errno == ENOTSUP;  // no attributes on this file system
  if (len == 0) return true;
  std::unique_ptr<char[]> names(new (std::nothrow) char[static_cast<size_t>(len)]);
  if (names == nullptr) return false;
  len = ::flistxattr(from, names.get(), static_cast<size_t>(len));
  if (len < 0) return false;
  for (const char* name = names.get(); name < names.get() + len; name += strlen(name) + 1) {
    ssize_t size = ::fgetxattr(from, name, nullptr, 0);
    if (size < 0) return false;
    std::unique_ptr<char[]> value(new (std::nothrow) char[static_cast<size_t>(size) + 1]);
    if (value == nullptr) return false;
    size = ::fgetxattr(from, name, value.get(), static_cast<size_t>(size));
    if (size < 0 || ::fsetxattr(to, name, value.get(), static_cast<size_t>(size), 0) != 0) {
      return false;
    }
  }
  return true;
}

// Copies the target's present bytes into `sink`, so they can be written back.
Error SaveOld(const std::string& target, const std::string& path, Sink& sink) {
  Fd fd(::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return ErrnoError("read", path, errno);
  std::unique_ptr<char[]> buf(new (std::nothrow) char[1 << 20]);
  if (buf == nullptr) return ErrnoError("read", path, ENOMEM);
  for (;;) {
    ssize_t n = ::read(fd.get(), buf.get(), 1 << 20);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ErrnoError("read", path, errno);
    if (n == 0) return Error();
    sink.Add(std::string_view(buf.get(), static_cast<size_t>(n)));
    if (int err = sink.Flush()) return ErrnoError("write", path, err);
  }
}

// Stages the text that `fill` makes: beside the target, else in `spare_dir`,
// else in memory, moving on when a place cannot take a file or runs out of
// room (`fill` then starts over).
Error Stage(const std::string& target, const std::string& path, const std::string& spare_dir,
            const Producer& fill, Staging* out) {
  std::string dir = DirName(target);
  const std::string* places[] = {&dir, &spare_dir, nullptr};
  for (const std::string* place : places) {
    if (place == nullptr) {
      out->OpenInMemory();
    } else if (!out->OpenIn(*place)) {
      continue;
    }
    Error err = fill(out->sink());
    int sink_err = out->sink().Finish();
    if (place != nullptr && (sink_err == ENOSPC || sink_err == EDQUOT)) continue;
    if (!err.ok()) return err;
    if (sink_err != 0) return ErrnoError("write", path, sink_err);
    out->Finished();
    return Error();
  }
  return Error();  // not reached: memory is always a place
}

// Rewrites the open target in place. The new text is complete (in `text`)
// before the target is touched; the room for it is reserved, so a full disk
// fails before any old byte changes; if copying fails all the same, the old
// bytes are written back. Only a kill during the copy can leave a mix.
Error RewriteInPlace(Fd& fd, const std::string& target, const std::string& path,
                     const std::string& spare_dir, Staging* text) {
  Staging old;
  Error saved = Stage(
      target, path, spare_dir, [&](Sink& sink) { return SaveOld(target, path, sink); }, &old);
  if (!saved.ok()) return saved;
  uint64_t new_size = text->size();
  if (new_size > 0 &&
      ::fallocate(fd.get(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(new_size)) != 0 &&
      errno != EOPNOTSUPP && errno != ENOSYS) {
    return ErrnoError("write", path, errno);
  }
  int err = text->CopyTo(fd.get());
  if (err == 0 && new_size < old.size() &&
      ::ftruncate(fd.get(), static_cast<off_t>(new_size)) != 0) {
    err = errno;
  }
  if (err == 0 && ::fsync(fd.get()) != 0) err = errno;
  if (err != 0) {
    // Best effort: the error to report is the first one.
    if (old.CopyTo(fd.get()) == 0) (void)::ftruncate(fd.get(), static_cast<off_t>(old.size()));
    (void)::fsync(fd.get());
    return ErrnoError("write", path, err);
  }
  if (int close_err = fd.Close()) return ErrnoError("close", path, close_err);
  return Error();
}

// Stages the new text, then rewrites in place.
Error ProduceAndRewrite(Fd& fd, const std::string& target, const std::string& path,
                        const std::string& spare_dir, const Producer& produce) {
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return ErrnoError("write", path, errno);
  if (!S_ISREG(st.st_mode)) {
    // A device or a FIFO with a reader: nothing to write back, and no end
    // may be known (/dev/zero), so the text is held in memory until it is
    // complete, never written while it is still being read.
    Staging text;
    text.OpenInMemory();
    if (Error err = produce(text.sink()); !err.ok()) return err;
    if (int err = text.sink().Finish()) return ErrnoError("write", path, err);
    text.Finished();
    if (int err = text.WriteTo(fd.get())) return ErrnoError("write", path, err);
    if (int err = fd.Close()) return ErrnoError("close", path, err);
    return Error();
  }
  Staging text;
  if (Error err = Stage(target, path, spare_dir, produce, &text); !err.ok()) return err;
  return RewriteInPlace(fd, target, path, spare_dir, &text);
}

// Creates a target that has gone missing since it was read: nothing old can
// be lost, so it is written directly, and removed again if that fails.
Error CreateMissing(const std::string& target, const std::string& path, const Producer& produce) {
  Fd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!fd.valid()) return ErrnoError("open", path, errno);
  Sink sink(fd.get(), /*holes=*/true);
  Error err = produce(sink);
  if (err.ok()) {
    int write_err = sink.Finish();
    if (write_err == 0 && ::fsync(fd.get()) != 0) write_err = errno;
    if (write_err != 0) err = ErrnoError("write", path, write_err);
  }
  if (int close_err = fd.Close(); err.ok() && close_err != 0) {
    err = ErrnoError("close", path, close_err);
  }
  if (!err.ok()) ::unlink(target.c_str());
  return err;
}

// Errors of renaming that mean "not this way" rather than a failing device.
bool RenameImpossible(int err) {
  return err == EBUSY || err == EXDEV || err == EACCES || err == EPERM || err == EROFS ||
         err == ENOSPC || err == EDQUOT || err == ENAMETOOLONG || err == EMLINK;
}

}  // namespace

Error ReplaceFile(const std::string& path, const std::string& spare_dir, const Producer& produce) {
  if (HasZeroByte(path)) return ErrnoError("open", path, EINVAL);
  std::string target;
  if (Error err = ResolveLinks(path, &target); !err.ok()) return err;

  // Opening for writing decides whether the target may be changed at all;
  // the descriptor also serves the in-place rewrite.
  Fd fd(::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT) return CreateMissing(target, path, produce);
    return ErrnoError("open", path, errno);
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return ErrnoError("open", path, errno);
  // A second name would keep the old text after a rename.
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
    return ProduceAndRewrite(fd, target, path, spare_dir, produce);
  }

  TempFile temp;
  // A directory that refuses new files, for any reason, leaves the target
  // itself as the only place for the new text.
  if (temp.Create(DirName(target), 0600) != 0) {
    return ProduceAndRewrite(fd, target, path, spare_dir, produce);
  }
  if (!CopyIdentity(fd.get(), temp.fd().get(), st)) {
    temp.Unlink();
    temp.fd().Reset();
    return ProduceAndRewrite(fd, target, path, spare_dir, produce);
  }
  uint64_t size = 0;
  {
    Sink sink(temp.fd().get(), /*holes=*/true);
    Error err = produce(sink);
    int sink_err = sink.Finish();
    if (sink_err == ENOSPC || sink_err == EDQUOT) {
      // No room for a second copy; the new text may still fit in the old
      // file's place, so it is made again and copied over.
      temp.Unlink();
      temp.fd().Reset();
      return ProduceAndRewrite(fd, target, path, spare_dir, produce);
    }
    if (!err.ok()) return err;
    if (sink_err != 0) return ErrnoError("write", path, sink_err);
    size = sink.size();
  }
  if (::fsync(temp.fd().get()) != 0) return ErrnoError("write", path, errno);
  if (int err = temp.RenameOver(target)) {
    if (!RenameImpossible(err)) return ErrnoError("write", path, err);
    // The new text is complete in the temporary file: copy it over instead.
    Staging text;
    text.Adopt(&temp, size);
    return RewriteInPlace(fd, target, path, spare_dir, &text);
  }
  if (int close_err = temp.fd().Close()) return ErrnoError("close", path, close_err);
  // Make the rename itself durable; the new text is in place either way.
  temp.SyncDir();
  return Error();
}

}  // namespace platform

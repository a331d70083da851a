#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/fd.h"
#include "platform/base/file.h"
#include "platform/base/temp_file.h"

namespace platform {
namespace {

// Where the directory refuses new files: rewrites an existing regular file
// that already belongs to the running user, and nothing else, since a file
// of another user (or a link to one) would hand the new bytes to that user.
// `create_err` is why no new file could be made, the error otherwise.
Error RewriteOwnFile(const std::string& path, std::string_view data, int create_err) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    return ErrnoError("open", path, errno == ENOENT || errno == ELOOP ? create_err : errno);
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return ErrnoError("open", path, errno);
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return ErrnoError("open", path, create_err);
  // The bits go first and the old text stays until they are right.
  if (::fchmod(fd.get(), 0600) != 0) return ErrnoError("open", path, errno);
  int err = ::ftruncate(fd.get(), 0) == 0 ? 0 : errno;
  if (err == 0) err = WriteAll(fd.get(), data);
  if (err == 0 && ::fsync(fd.get()) != 0) err = errno;
  int close_err = fd.Close();
  if (err != 0) return ErrnoError("write", path, err);
  if (close_err != 0) return ErrnoError("close", path, close_err);
  return Error();
}

}  // namespace

Error WritePrivateFile(const std::string& path, std::string_view data) {
  if (HasZeroByte(path)) return ErrnoError("open", path, EINVAL);
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return ErrnoError("open", path, EISDIR);
  }
  TempFile temp;
  if (int err = temp.Create(DirName(path), 0600)) return RewriteOwnFile(path, data, err);
  // Exactly 0600, whatever the umask took away.
  if (::fchmod(temp.fd().get(), 0600) != 0) return ErrnoError("open", path, errno);
  if (int err = WriteAll(temp.fd().get(), data)) return ErrnoError("write", path, err);
  if (::fsync(temp.fd().get()) != 0) return ErrnoError("write", path, errno);
  // Renaming replaces what the name held, a symbolic link included.
  if (int err = temp.RenameOver(path))
    return ErrnoError(err == EISDIR ? "open" : "write", path, err);
  // No sync of the directory: the file itself was synced before the rename,
  // so after a crash the name holds the old text or the new one, whole, and
  // this run's kubectl reads the new one either way.
  if (int close_err = temp.fd().Close()) return ErrnoError("close", path, close_err);
  return Error();
}

}  // namespace platform

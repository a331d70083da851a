#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/file.h"
#include "platform/base/temp_file.h"

namespace platform {
namespace {

// Where the directory refuses new files: rewrites an existing regular file of
// the running user only, as another's (or a link to one) would get the bytes.
// `create_err`, why no new file could be made, is the error otherwise.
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

Failure WriteNewFile(const std::string& path, std::string_view data) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {"open", EISDIR};
  TempFile temp;
  if (int err = temp.Create(DirName(path))) return RewriteOwnFile(path, data, err);
  // Exactly 0600, whatever the umask took away.
  if (::fchmod(temp.fd().get(), 0600) != 0) return {"chmod", errno};
  if (int err = WriteAll(temp.fd().get(), data)) return {"write", err};
  // Unsynced, a lost write may show only at the last close: before the rename.
  if (int err = temp.Link()) return {"write", err};
  // The copy keeps the lock on the named file until it is renamed.
  Fd lock(::fcntl(temp.fd().get(), F_DUPFD_CLOEXEC, 0));
  if (int err = temp.fd().Close()) return {"close", err};
  // Renaming replaces what the name held, a symbolic link included.
  if (int err = temp.RenameOver(path)) return {err == EISDIR ? "open" : "write", err};
  return {};
}

}  // namespace

Error WritePrivateFile(const std::string& path, std::string_view data) {
  Failure f = HasZeroByte(path) ? Failure{"open", EINVAL} : WriteNewFile(path, data);
  return f ? ErrnoError(f, path) : Error();
}

}  // namespace platform

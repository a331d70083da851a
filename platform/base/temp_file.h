#ifndef PLATFORM_BASE_TEMP_FILE_H_
#define PLATFORM_BASE_TEMP_FILE_H_

#include <string>

#include "platform/base/fd.h"

namespace platform {

// The directory part of `path`: "." for a bare name, "/" for a top-level one.
std::string DirName(const std::string& path);

// A new file in a directory that becomes another file's content by rename,
// or scratch space. It is made unnamed (O_TMPFILE) where the file system
// allows and is given a name only just before the rename; elsewhere it is
// named at once. Names are short and of fixed length (".k8s-deploy-XXXXXX"),
// whatever the length of the file it replaces. The file is locked from its
// making until it is closed, which tells a live run's file from a killed
// run's. A name still held at destruction is removed.
class TempFile {
 public:
  ~TempFile() { Unlink(); }

  // Creates the file in `dir` with bits 0600 (before the umask), open for
  // reading and writing, and removes what killed runs of this user left
  // there. An append-only or immutable directory is refused (EPERM): a name
  // made there could not be removed again. Returns 0 or an errno.
  [[nodiscard]] int Create(const std::string& dir);

  // Gives an unnamed file its name; nothing to do for a named one. Returns 0
  // or an errno.
  [[nodiscard]] int Link();

  // Removes the name, if any; the file lives on while `fd` is open.
  void Unlink();

  // Names the file (if unnamed) and renames it over `target`. Returns 0 or
  // an errno; on success the name is no longer ours to remove.
  [[nodiscard]] int RenameOver(const std::string& target);

  Fd& fd() { return fd_; }

 private:
  std::string dir_;
  Fd fd_;
  std::string name_;
};

}  // namespace platform

#endif  // PLATFORM_BASE_TEMP_FILE_H_

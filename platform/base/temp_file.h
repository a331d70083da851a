#ifndef PLATFORM_BASE_TEMP_FILE_H_
#define PLATFORM_BASE_TEMP_FILE_H_

#include <string>

#include "platform/base/fd.h"

namespace platform {

// The directory part of `path`: "." for a bare name, "/" for a top-level one.
std::string DirName(const std::string& path);

// A new file in a directory, to become another file by rename or scratch.
// Unnamed (O_TMPFILE) where the file system allows, named only just before
// the rename; elsewhere named at once, ".k8s-deploy-XXXXXX" whatever the
// target's length. Locked from its making until closed, which tells a live
// run's file from a killed run's. A name still held at destruction is removed.
class TempFile {
 public:
  ~TempFile() { Unlink(); }

  // Creates the file in `dir`, bits 0600 before the umask, open for reading
  // and writing, and removes what killed runs of this user left there. An
  // append-only or immutable directory is refused (EPERM): a name made there
  // could not be removed again. Returns 0 or an errno.
  [[nodiscard]] int Create(const std::string& dir);

  // Gives an unnamed file its name (a named one keeps it). 0 or an errno.
  [[nodiscard]] int Link();

  // Removes the name, if any; the file lives on while `fd` is open.
  void Unlink();

  // Names the file and renames it over `target`. 0 or an errno; on success
  // the name is no longer ours to remove.
  [[nodiscard]] int RenameOver(const std::string& target);

  Fd& fd() { return fd_; }

 private:
  std::string dir_;
  Fd fd_;
  std::string name_;
};

}  // namespace platform

#endif  // PLATFORM_BASE_TEMP_FILE_H_

#ifndef PLATFORM_BASE_FILE_H_
#define PLATFORM_BASE_FILE_H_

#include <sys/types.h>

#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace platform {

// Reads the whole file at `path` into `*contents`. Errors read
// "open <path>: ..." or "read <path>: ..." (a directory fails in reading).
Error ReadFile(const std::string& path, std::string* contents);

// Makes `data` the whole content of `path`, creating it with `perm` (before
// the umask) when absent and truncating it when present; an existing file
// keeps its bits. Errors read "open/write/close <path>: ...".
Error WriteFile(const std::string& path, std::string_view data, mode_t perm);

// Like WriteFile, but the file ends with exactly the bits `perm`, also when it
// existed with looser ones; the bits are set before any byte is written, so
// secrets never sit in a file others may read.
Error WritePrivateFile(const std::string& path, std::string_view data, mode_t perm);

// Makes `data` the whole new content of the file that `path` names (symbolic
// links followed), so that a failure never leaves it lost or cut short:
//  - the new text goes to a temporary file beside the target, is synced, gets
//    the target's bits and owner, and is renamed over it; on any failure the
//    temporary file is removed and the target left as it was;
//  - a target that cannot be opened for writing fails with "open <path>";
//  - a target that no longer exists is created with bits 0666 before the umask;
//  - where renaming over the target is impossible (a bind-mounted file, a
//    directory that refuses new files, a non-regular file), the target is
//    rewritten in place after making sure the new length fits.
// Error texts name `path` as given.
Error ReplaceFile(const std::string& path, std::string_view data);

}  // namespace platform

#endif  // PLATFORM_BASE_FILE_H_

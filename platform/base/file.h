#ifndef PLATFORM_BASE_FILE_H_
#define PLATFORM_BASE_FILE_H_

#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/base/fd.h"

namespace platform {

// Reads the whole file at `path` into `*contents`. Errors read "open <path>:
// ..." (a FIFO without a writer) or "read <path>: ..." (a directory, no memory).
Error ReadFile(const std::string& path, std::string* contents);

// Makes `data` the content of a new file at `path` (in a directory of ours),
// the running user's with bits 0600 from creation, renamed over what `path`
// named (a symbolic link replaced, not followed): no earlier owner, mode or
// descriptor sees the new bytes; a failure leaves the old file. Only where the
// directory refuses new files is a regular file of the user rewritten in place.
// Not synced: after a crash the name holds old, new or nothing; runs rewrite it.
Error WritePrivateFile(const std::string& path, std::string_view data);

// Makes `text` the whole new content of the file `path` names (symbolic links followed,
// 40 at most; a /proc link such as /dev/stdin denotes the open file itself), so that a
// failure never leaves it lost, cut short or mixed:
//  - a regular file with one link gets a new file beside it (unnamed until complete),
//    synced, given the old file's owner, bits and extended attributes after its last
//    write, and renamed over;
//  - where that would lose any of them, or is impossible (a second link, a bind-mounted
//    file, a directory that refuses new files or has no room), the old text is staged in
//    an unnamed file (beside the file, else in `spare_dir`), room is reserved, and the new
//    text is written over the file with termination signals held, the old written back if
//    that fails; should even that fail, the error says the file is left partly rewritten;
//  - a device or a FIFO gets the text in one go;
//  - a file that no longer exists is created with bits 0666 before the umask.
// Error texts name `path` as given, with the failing call's word: open, read, write or close.
Error ReplaceFile(const std::string& path, const std::string& spare_dir, std::string_view text);

}  // namespace platform

#endif  // PLATFORM_BASE_FILE_H_

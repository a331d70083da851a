#ifndef PLATFORM_BASE_FILE_H_
#define PLATFORM_BASE_FILE_H_

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/base/sink.h"

namespace platform {

// Reads the whole file at `path` into `*contents`. Errors read
// "open <path>: ..." or "read <path>: ..." (a directory fails in reading, a
// FIFO without a writer in opening, memory running out in reading).
Error ReadFile(const std::string& path, std::string* contents);

// Makes `data` the whole content of `path`, creating it with `perm` (before
// the umask) when absent and truncating it when present; an existing file
// keeps its bits. Errors read "open/write/close <path>: ...".
Error WriteFile(const std::string& path, std::string_view data, mode_t perm);

// Makes `data` the content of a new file at `path` (in a directory of ours),
// owned by the running user with bits 0600 from its creation, synced and
// renamed over whatever `path` named (a symbolic link there is replaced, not
// followed): no earlier owner, mode or open descriptor sees the new bytes,
// and a failure leaves the old file as it was. Only where the directory
// refuses new files is an existing regular file of the running user
// rewritten in place instead.
Error WritePrivateFile(const std::string& path, std::string_view data);

// Produces a file's new text into a sink; a failure it returns stops the
// write-back, which then leaves the file as it was and returns that failure.
// It is called a second time, to start over, when a new file beside the
// target ran out of room (the text may still fit in the target's place).
using Producer = std::function<Error(Sink&)>;

// Makes the text that `produce` gives the whole new content of the file that
// `path` names (symbolic links followed, 40 at most), so that a failure never
// leaves it lost, cut short or mixed:
//  - a target with one link, whose extended attributes (if any) can be
//    copied, gets a new file beside it (unnamed until it is complete) that is
//    synced, given the target's owner, bits and attributes, and renamed over;
//  - otherwise, and where that is impossible (a bind-mounted file, a
//    directory that refuses new files), the new text is staged first (an
//    unnamed file beside the target or in `spare_dir`, else memory), room is
//    reserved, and it is copied over the target, whose old bytes are written
//    back if that fails;
//  - a target that no longer exists is created with bits 0666 before the umask;
//  - holes of the new text stay holes on the first path.
// Error texts name `path` as given, with the failing call's word: open,
// read, write or close.
Error ReplaceFile(const std::string& path, const std::string& spare_dir, const Producer& produce);

}  // namespace platform

#endif  // PLATFORM_BASE_FILE_H_

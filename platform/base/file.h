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

}  // namespace platform

#endif  // PLATFORM_BASE_FILE_H_

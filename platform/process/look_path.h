#ifndef PLATFORM_PROCESS_LOOK_PATH_H_
#define PLATFORM_PROCESS_LOOK_PATH_H_

#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace platform {

// The shortest path naming the same file as `path` by text alone: repeated
// slashes become one, "." segments vanish, ".." removes the segment before it
// (or vanishes right after the root), and no slash trails except in "/".
// An empty result is ".". The file system is not consulted.
std::string CleanPath(std::string_view path);

// Finds the program `name` (a bare name without "/") in the directories of
// `path_list`, a ":"-separated list where an empty element means ".". An empty
// list names no directories. The first candidate that exists, is not a
// directory and may be executed ends the search: when absolute it is stored
// in `*resolved`; when relative the search fails with `exec: "<name>": cannot
// run executable found relative to current directory`. With no candidate:
// `exec: "<name>": executable file not found in $PATH`.
Error LookPathIn(std::string_view name, std::string_view path_list, std::string* resolved);

// LookPathIn with the environment's PATH (unset counts as empty).
Error LookPath(std::string_view name, std::string* resolved);

}  // namespace platform

#endif  // PLATFORM_PROCESS_LOOK_PATH_H_

#ifndef PLATFORM_PROCESS_CLEAN_PATH_H_
#define PLATFORM_PROCESS_CLEAN_PATH_H_

#include <string>
#include <string_view>

namespace platform {

// The shortest path naming the same file as `path` by text alone: repeated
// slashes become one, "." segments vanish, ".." removes the segment before it
// (or vanishes right after the root), and no slash trails except in "/".
// An empty result is ".". The file system is not consulted.
std::string CleanPath(std::string_view path);

}  // namespace platform

#endif  // PLATFORM_PROCESS_CLEAN_PATH_H_

#include "platform/process/look_path.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace platform {

std::string CleanPath(std::string_view path) {
  const bool rooted = path.starts_with('/');
  std::string out;  // the segments kept, each after a slash
  for (size_t pos = 0; pos <= path.size();) {
    const size_t slash = std::min(path.find('/', pos), path.size());
    const std::string_view seg = path.substr(pos, slash - pos);
    pos = slash + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg == ".." && !out.empty() && !out.ends_with("/..")) {
      out.erase(out.rfind('/'));
    } else if (seg != ".." || !rooted) {
      // A relative path may climb above its start; a rooted one cannot.
      out.append("/").append(seg);
    }
  }
  if (!rooted) out.erase(0, 1);  // the slash before the first segment
  return out.empty() ? (rooted ? "/" : ".") : out;
}

namespace {

Error LookupError(std::string_view name, std::string_view reason) {
  std::string text = "exec: \"";
  text.append(name).append("\": ").append(reason);
  return Error(std::move(text));
}

}  // namespace

Error LookPathIn(std::string_view name, std::string_view path_list, std::string* resolved) {
  for (size_t pos = 0; !path_list.empty() && pos <= path_list.size();) {
    const size_t colon = std::min(path_list.find(':', pos), path_list.size());
    const std::string_view dir = path_list.substr(pos, colon - pos);
    pos = colon + 1;
    std::string candidate =
        CleanPath(std::string(dir.empty() ? "." : dir) + "/" + std::string(name));
    struct stat st;
    if (stat(candidate.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    // Some systems cannot answer for the effective ids; then the mode decides.
    if (faccessat(AT_FDCWD, candidate.c_str(), X_OK, AT_EACCESS) != 0 &&
        ((errno != ENOSYS && errno != EPERM) || (st.st_mode & 0111) == 0)) {
      continue;
    }
    if (candidate[0] != '/') {
      // Running a program picked up from the current directory by accident
      // is refused rather than done silently.
      return LookupError(name, "cannot run executable found relative to current directory");
    }
    *resolved = std::move(candidate);
    return Error();
  }
  return LookupError(name, "executable file not found in $PATH");
}

Error LookPath(std::string_view name, std::string* resolved) {
  const char* path = getenv("PATH");
  return LookPathIn(name, path == nullptr ? "" : path, resolved);
}

}  // namespace platform

#include "platform/process/look_path.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace platform {

std::string CleanPath(std::string_view path) {
  const bool rooted = !path.empty() && path[0] == '/';
  std::vector<std::string_view> segments;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view seg = path.substr(pos, slash - pos);
    pos = slash + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (!segments.empty() && segments.back() != "..") {
        segments.pop_back();
      } else if (!rooted) {
        // A relative path may climb above its start; a rooted one cannot.
        segments.push_back(seg);
      }
      continue;
    }
    segments.push_back(seg);
  }

  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) out += '/';
    out.append(segments[i]);
  }
  if (out.empty()) out = ".";
  return out;
}

namespace {

// Whether `file` exists, is no directory and may be executed by us.
bool IsExecutable(const std::string& file) {
  struct stat st;
  if (stat(file.c_str(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) return false;
  if (faccessat(AT_FDCWD, file.c_str(), X_OK, AT_EACCESS) == 0) return true;
  // Some systems cannot answer for the effective ids; then the mode decides.
  if (errno == ENOSYS || errno == EPERM) return (st.st_mode & 0111) != 0;
  return false;
}

Error LookupError(std::string_view name, std::string_view reason) {
  std::string text = "exec: \"";
  text.append(name).append("\": ").append(reason);
  return Error(std::move(text));
}

}  // namespace

Error LookPathIn(std::string_view name, std::string_view path_list, std::string* resolved) {
  if (!path_list.empty()) {
    size_t pos = 0;
    while (pos <= path_list.size()) {
      size_t colon = path_list.find(':', pos);
      if (colon == std::string_view::npos) colon = path_list.size();
      std::string dir(path_list.substr(pos, colon - pos));
      pos = colon + 1;
      if (dir.empty()) dir = ".";
      std::string candidate = CleanPath(dir + "/" + std::string(name));
      if (!IsExecutable(candidate)) continue;
      if (candidate[0] != '/') {
        // Running a program picked up from the current directory by accident
        // is refused rather than done silently.
        return LookupError(name, "cannot run executable found relative to current directory");
      }
      *resolved = std::move(candidate);
      return Error();
    }
  }
  return LookupError(name, "executable file not found in $PATH");
}

Error LookPath(std::string_view name, std::string* resolved) {
  const char* path = getenv("PATH");
  return LookPathIn(name, path == nullptr ? "" : path, resolved);
}

}  // namespace platform

#include "platform/process/clean_path.h"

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
  if (out.empty()) out.push_back('.');  // not = ".": GCC 12 warns falsely (-Wrestrict)
  return out;
}

}  // namespace platform

/*
 * Scans a text for ${NAME} placeholders outside an allowed list and returns them as one readable
 * list, which CheckPlaceholders turns into an error.
 */
#include "script/k8s-deploy/options/placeholders.h"

#include <algorithm>

namespace k8sdeploy {

namespace {

constexpr size_t kMaxNamesShown = 20;

bool IsNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9'); }

}  // namespace

// The name[0] test relies on the empty check before it.
bool IsPlaceholderName(std::string_view name) {
  return !name.empty() && IsNameStart(name[0]) && std::all_of(name.begin(), name.end(), IsNameChar);
}

std::string LeftoverPlaceholders(std::string_view text, const std::vector<std::string>& allowed) {
  std::vector<std::string_view> found;
  bool more = false;
  for (size_t at = text.find("${"); at != std::string_view::npos; at = text.find("${", at)) {
    at += 2;
    size_t end = at;
    while (end < text.size() && IsNameChar(text[end])) ++end;
    // On a failed match the search resumes right after this "${", so the B in "${${B}}" is still
    // found.
    if (end == text.size() || text[end] != '}' || !IsPlaceholderName(text.substr(at, end - at))) {
      continue;
    }
    std::string_view name = text.substr(at, end - at);
    at = end + 1;
    if (std::find(allowed.begin(), allowed.end(), name) != allowed.end() ||
        std::find(found.begin(), found.end(), name) != found.end()) {
      continue;
    }
    // Tested after allowed and repeated names are skipped, so only a 21st different name adds the
    // ellipsis; exactly 20 are listed without it.
    if (found.size() == kMaxNamesShown) {
      more = true;
      break;
    }
    found.push_back(name);
  }
  std::string list;
  for (std::string_view name : found) {
    list.append(list.empty() ? "${" : ", ${").append(name).append("}");
  }
  if (more) list += ", \xe2\x80\xa6";  // U+2026
  return list;
}

// The list itself is the error text; an empty list gives a default Error.
platform::Error CheckPlaceholders(std::string_view text, const std::vector<std::string>& allowed) {
  std::string left = LeftoverPlaceholders(text, allowed);
  return left.empty() ? platform::Error() : platform::Error(std::move(left));
}

}  // namespace k8sdeploy

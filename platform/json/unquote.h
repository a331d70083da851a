#ifndef PLATFORM_JSON_UNQUOTE_H_
#define PLATFORM_JSON_UNQUOTE_H_

#include <string>
#include <string_view>

namespace platform::json::internal {

// Appends the text of a JSON string to `out`. `body` is what stands between
// the quotes of a string that has passed the syntax check. Escapes are
// decoded, \u escapes written as UTF-8 with surrogate pairs combined; an
// unpaired surrogate escape and every byte that is not part of valid UTF-8
// become U+FFFD, so `out` is always valid UTF-8.
void AppendUnquoted(std::string_view body, std::string* out);

}  // namespace platform::json::internal

#endif  // PLATFORM_JSON_UNQUOTE_H_

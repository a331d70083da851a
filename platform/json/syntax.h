#ifndef PLATFORM_JSON_SYNTAX_H_
#define PLATFORM_JSON_SYNTAX_H_

#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace platform::json::internal {

// How deep containers may nest below the top-level value.
inline constexpr int kMaxNesting = 10000;

// Tests that `data` is exactly one JSON value with optional white space
// around it. Returns "unexpected end of JSON input", "invalid character ..."
// or "exceeded max depth" for the first fault met: the reader of Unmarshal
// with no record to fill.
Error CheckSyntax(std::string_view data);

// The offending byte as syntax errors show it, quotes included: 'a', '\'',
// '"', '\n', '\x01', '\u0080', 'é'.
std::string QuoteByte(unsigned char c);

}  // namespace platform::json::internal

#endif  // PLATFORM_JSON_SYNTAX_H_

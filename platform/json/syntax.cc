#include "platform/json/syntax.h"

#include "platform/json/reader.h"

namespace platform::json::internal {
namespace {

const char kHexDigits[] = "0123456789abcdef";

}  // namespace

Error CheckSyntax(std::string_view data) { return Read(data, nullptr, nullptr); }

std::string QuoteByte(unsigned char c) {
  std::string body;
  switch (c) {
    case '\'':
      body = "\\'";
      break;
    case '\\':
      body = "\\\\";
      break;
    case '\a':
      body = "\\a";
      break;
    case '\b':
      body = "\\b";
      break;
    case '\f':
      body = "\\f";
      break;
    case '\n':
      body = "\\n";
      break;
    case '\r':
      body = "\\r";
      break;
    case '\t':
      body = "\\t";
      break;
    case '\v':
      body = "\\v";
      break;
    default:
      if (c < 0x20 || c == 0x7f) {
        body = {'\\', 'x', kHexDigits[c >> 4], kHexDigits[c & 0xf]};
      } else if (c < 0x80) {
        body = static_cast<char>(c);
      } else if (c <= 0xa0 || c == 0xad) {
        // C1 controls, the no-break space and the soft hyphen do not print.
        body = {'\\', 'u', '0', '0', kHexDigits[c >> 4], kHexDigits[c & 0xf]};
      } else {
        // The byte stands for the Latin-1 character of that code point.
        body = {static_cast<char>(0xc0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3f))};
      }
  }
  return "'" + body + "'";
}

}  // namespace platform::json::internal

#include <cstdint>

#include "platform/json/json.h"

namespace platform::json::internal {
namespace {

constexpr uint32_t kReplacement = 0xfffd;

void AppendUtf8(uint32_t r, std::string* out) {
  if (r < 0x80) {
    out->push_back(static_cast<char>(r));
    return;
  }
  // The lead byte carries the length; each byte after it six bits.
  int more = r < 0x800 ? 1 : r < 0x10000 ? 2 : 3;
  out->push_back(static_cast<char>((0xff << (7 - more)) | (r >> (6 * more))));
  while (more-- > 0) out->push_back(static_cast<char>(0x80 | ((r >> (6 * more)) & 0x3f)));
}

uint32_t HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// The code unit of the \u escape at s[i], or -1 when none starts there.
int64_t EscapeAt(std::string_view s, size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  uint32_t r = 0;
  for (size_t k = i + 2; k < i + 6; ++k) r = r << 4 | HexValue(s[k]);
  return r;
}

// The length of the valid UTF-8 sequence of two or more bytes at s[i], or 0.
// Overlong forms, encoded surrogates and code points above U+10FFFF are not
// valid.
size_t SequenceLength(std::string_view s, size_t i) {
  auto byte = [&](size_t k) -> unsigned { return static_cast<unsigned char>(s[k]); };
  unsigned c = byte(i);
  size_t n;
  unsigned lo = 0x80, hi = 0xbf;  // the allowed range of the second byte
  if (c >= 0xc2 && c <= 0xdf) {
    n = 2;
  } else if (c >= 0xe0 && c <= 0xef) {
    n = 3;
    if (c == 0xe0) lo = 0xa0;
    if (c == 0xed) hi = 0x9f;
  } else if (c >= 0xf0 && c <= 0xf4) {
    n = 4;
    if (c == 0xf0) lo = 0x90;
    if (c == 0xf4) hi = 0x8f;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (size_t k = i + 2; k < i + n; ++k) {
    if (byte(k) < 0x80 || byte(k) > 0xbf) return 0;
  }
  return n;
}

}  // namespace

void AppendUnquoted(std::string_view s, std::string* out) {
  out->reserve(out->size() + s.size());
  size_t i = 0;
  while (i < s.size()) {
    // Copy plain ASCII in one go.
    size_t run = i;
    while (run < s.size() && s[run] != '\\' && static_cast<unsigned char>(s[run]) < 0x80) ++run;
    out->append(s.data() + i, run - i);
    i = run;
    if (i == s.size()) break;

    if (s[i] != '\\') {
      size_t n = SequenceLength(s, i);
      if (n == 0) {
        AppendUtf8(kReplacement, out);
        ++i;
      } else {
        out->append(s.data() + i, n);
        i += n;
      }
      continue;
    }

    char e = s[i + 1];
    if (e != 'u') {
      // '"', '\\' and '/' stand for themselves.
      size_t named = std::string_view("bfnrt").find(e);
      out->push_back(named == std::string_view::npos ? e : "\b\f\n\r\t"[named]);
      i += 2;
      continue;
    }

    uint32_t r = static_cast<uint32_t>(EscapeAt(s, i));
    i += 6;
    if (r >= 0xd800 && r <= 0xdfff) {
      // Only a high surrogate directly followed by a low one makes a pair;
      // otherwise the next escape is read on its own.
      int64_t low = r <= 0xdbff ? EscapeAt(s, i) : -1;
      if (low >= 0xdc00 && low <= 0xdfff) {
        r = 0x10000 + ((r - 0xd800) << 10) + (static_cast<uint32_t>(low) - 0xdc00);
        i += 6;
      } else {
        r = kReplacement;
      }
    }
    AppendUtf8(r, out);
  }
}

}  // namespace platform::json::internal

#include "script/k8s-deploy/encoding.h"

#include <bit>
#include <cstdint>

namespace k8sdeploy {
namespace {

uint32_t Unit(TextEncoding e, std::string_view text, size_t at) {
  const auto first = static_cast<unsigned char>(text[at]);
  const auto second = static_cast<unsigned char>(text[at + 1]);
  return e == TextEncoding::kUtf16Be ? first << 8 | second : second << 8 | first;
}

void AppendUnit(TextEncoding e, uint32_t unit, std::string* out) {
  const bool big = e == TextEncoding::kUtf16Be;
  out->push_back(static_cast<char>(big ? unit >> 8 : unit & 0xFF));
  out->push_back(static_cast<char>(big ? unit & 0xFF : unit >> 8));
}

void AppendUtf8(uint32_t c, std::string* out) {
  if (c < 0x80) return out->push_back(static_cast<char>(c));
  const int tail = c < 0x800 ? 1 : c < 0x10000 ? 2 : 3;  // bytes after the lead
  out->push_back(static_cast<char>(0xFF00 >> (tail + 1) | c >> 6 * tail));
  for (int i = tail - 1; i >= 0; --i) out->push_back(static_cast<char>(0x80 | (c >> 6 * i & 0x3F)));
}

bool IsSurrogate(uint32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

}  // namespace

TextEncoding EncodingOf(std::string_view text) {
  if (text.starts_with("\xFF\xFE")) return TextEncoding::kUtf16Le;
  if (text.starts_with("\xFE\xFF")) return TextEncoding::kUtf16Be;
  return TextEncoding::kBytes;
}

const char* EncodingName(TextEncoding encoding) {
  return encoding == TextEncoding::kUtf16Le ? "UTF-16LE" : "UTF-16BE";
}

size_t DecodeToUtf8(TextEncoding e, std::string_view text, std::string* out) {
  out->clear();
  out->reserve(text.size() / 2 * 3 / 2);
  for (size_t at = 2; at < text.size(); at += 2) {
    if (text.size() - at < 2) return at;
    uint32_t c = Unit(e, text, at);
    const uint32_t low =
        c >= 0xD800 && c <= 0xDBFF && text.size() - at >= 4 ? Unit(e, text, at + 2) : 0;
    if (low >= 0xDC00 && low <= 0xDFFF) {  // a high surrogate's pair
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      at += 2;
    }
    if (IsSurrogate(c)) return at;
    AppendUtf8(c, out);
  }
  return kValid;
}

size_t EncodeFromUtf8(TextEncoding e, std::string_view text, std::string* out) {
  out->clear();
  out->reserve(2 * (text.size() + 1));
  AppendUnit(e, 0xFEFF, out);
  for (size_t at = 0; at < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    const int ones = std::countl_one(lead);  // a lead's leading ones: its sequence's length
    const size_t length = ones == 0 ? 1 : ones >= 2 && ones <= 4 ? ones : 0;
    if (length == 0 || text.size() - at < length) return at;
    uint32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
      unsigned char next = static_cast<unsigned char>(text[at + i]);
      if ((next & 0xC0) != 0x80) return at;
      c = c << 6 | (next & 0x3F);
    }
    static constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kLeast[length] || IsSurrogate(c) || c > 0x10FFFF) return at;
    if (c >= 0x10000) AppendUnit(e, 0xD800 + ((c - 0x10000) >> 10), out);  // a surrogate pair
    AppendUnit(e, c >= 0x10000 ? 0xDC00 + ((c - 0x10000) & 0x3FF) : c, out);
    at += length;
  }
  return kValid;
}

}  // namespace k8sdeploy

#include "script/k8s-deploy/encoding.h"

#include <cstdint>

namespace k8sdeploy {
namespace {

size_t UnitSize(TextEncoding e) {
  return e == TextEncoding::kUtf32Le || e == TextEncoding::kUtf32Be ? 4 : 2;
}

bool BigEndian(TextEncoding e) {
  return e == TextEncoding::kUtf16Be || e == TextEncoding::kUtf32Be;
}

uint32_t Unit(TextEncoding e, std::string_view text, size_t at) {
  const size_t size = UnitSize(e);
  uint32_t unit = 0;
  for (size_t i = 0; i < size; ++i) {
    uint32_t byte = static_cast<unsigned char>(text[at + (BigEndian(e) ? i : size - 1 - i)]);
    unit = unit << 8 | byte;
  }
  return unit;
}

void AppendUnit(TextEncoding e, uint32_t unit, std::string* out) {
  const size_t size = UnitSize(e);
  for (size_t i = 0; i < size; ++i) {
    size_t shift = 8 * (BigEndian(e) ? size - 1 - i : i);
    out->push_back(static_cast<char>(unit >> shift & 0xFF));
  }
}

void AppendUtf8(uint32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | c >> 6));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | c >> 12));
    out->push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | c >> 18));
    out->push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool IsSurrogate(uint32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

}  // namespace

TextEncoding EncodingOf(std::string_view text) {
  using namespace std::string_view_literals;
  if (text.substr(0, 4) == "\xFF\xFE\0\0"sv) return TextEncoding::kUtf32Le;
  if (text.substr(0, 4) == "\0\0\xFE\xFF"sv) return TextEncoding::kUtf32Be;
  if (text.substr(0, 2) == "\xFF\xFE"sv) return TextEncoding::kUtf16Le;
  if (text.substr(0, 2) == "\xFE\xFF"sv) return TextEncoding::kUtf16Be;
  return TextEncoding::kBytes;
}

const char* EncodingName(TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::kUtf16Le:
      return "UTF-16LE";
    case TextEncoding::kUtf16Be:
      return "UTF-16BE";
    case TextEncoding::kUtf32Le:
      return "UTF-32LE";
    case TextEncoding::kUtf32Be:
      return "UTF-32BE";
    case TextEncoding::kBytes:
      break;
  }
  return "bytes";
}

size_t DecodeToUtf8(TextEncoding e, std::string_view text, std::string* out) {
  const size_t size = UnitSize(e);
  out->clear();
  out->reserve(text.size() / size * 3 / 2);
  for (size_t at = size; at < text.size(); at += size) {
    if (text.size() - at < size) return at;
    uint32_t c = Unit(e, text, at);
    if (size == 2 && c >= 0xD800 && c <= 0xDBFF && text.size() - at >= 4) {
      uint32_t low = Unit(e, text, at + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        at += 2;
      }
    }
    if (IsSurrogate(c) || c > 0x10FFFF) return at;
    AppendUtf8(c, out);
  }
  return kValid;
}

size_t EncodeFromUtf8(TextEncoding e, std::string_view text, std::string* out) {
  out->clear();
  out->reserve(UnitSize(e) * (text.size() + 1));
  AppendUnit(e, 0xFEFF, out);
  for (size_t at = 0; at < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    size_t length = lead < 0x80       ? 1
                    : lead >> 5 == 6  ? 2
                    : lead >> 4 == 14 ? 3
                    : lead >> 3 == 30 ? 4
                                      : 0;
    if (length == 0 || text.size() - at < length) return at;
    uint32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
      unsigned char next = static_cast<unsigned char>(text[at + i]);
      if ((next & 0xC0) != 0x80) return at;
      c = c << 6 | (next & 0x3F);
    }
    static constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kLeast[length] || IsSurrogate(c) || c > 0x10FFFF) return at;
    if (UnitSize(e) == 2 && c >= 0x10000) {
      AppendUnit(e, 0xD800 + ((c - 0x10000) >> 10), out);
      AppendUnit(e, 0xDC00 + ((c - 0x10000) & 0x3FF), out);
    } else {
      AppendUnit(e, c, out);
    }
    at += length;
  }
  return kValid;
}

}  // namespace k8sdeploy

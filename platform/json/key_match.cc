#include <cstdint>

#include "platform/json/json.h"

namespace platform::json::internal {
namespace {

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Decodes the code point at key[*i] and steps past it; the key is valid
// UTF-8, as decoded keys always are.
uint32_t NextCodePoint(std::string_view key, size_t* i) {
  auto byte = [&](size_t k) -> uint32_t { return static_cast<unsigned char>(key[k]); };
  uint32_t c = byte(*i);
  size_t n = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
  uint32_t r = n == 1 ? c : c & (0x7f >> n);
  for (size_t k = 1; k < n; ++k) r = r << 6 | (byte(*i + k) & 0x3f);
  *i += n;
  return r;
}

}  // namespace

bool FoldEqual(std::string_view key, std::string_view ascii) {
  size_t i = 0;
  for (char a : ascii) {
    if (i == key.size()) return false;
    uint32_t r = NextCodePoint(key, &i);
    // Besides ASCII letters, only the long s and the Kelvin sign fold onto
    // an ASCII letter.
    if (r == 0x17f) r = 's';
    if (r == 0x212a) r = 'k';
    if (r >= 0x80 || LowerAscii(static_cast<char>(r)) != LowerAscii(a)) return false;
  }
  return i == key.size();
}

const FieldType* FindField(const RecordType& type, std::string_view key) {
  for (const FieldType& field : type.fields) {
    if (field.key == key) return &field;
  }
  for (const FieldType& field : type.fields) {
    if (FoldEqual(key, field.key)) return &field;
  }
  return nullptr;
}

}  // namespace platform::json::internal

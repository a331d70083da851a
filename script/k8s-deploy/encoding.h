#ifndef SCRIPT_K8S_DEPLOY_ENCODING_H_
#define SCRIPT_K8S_DEPLOY_ENCODING_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace k8sdeploy {

// A manifest's encoding as its byte-order mark names it. kubectl decodes a
// UTF-16 text by its mark, so its placeholders must be found and filled in
// that encoding; kBytes (no such mark, a UTF-8 one included) is replaced as
// bytes. kubectl knows no UTF-32 mark and refuses such a text for its NULs:
// UTF-32LE, whose mark begins as UTF-16LE's, reads here as kubectl reads it.
enum class TextEncoding { kBytes, kUtf16Le, kUtf16Be };

TextEncoding EncodingOf(std::string_view text);
const char* EncodingName(TextEncoding encoding);  // "UTF-16LE" or "UTF-16BE"

inline constexpr size_t kValid = std::string_view::npos;

// `text`, its mark first, as UTF-8 without the mark in `out`. Returns kValid,
// or the offset in `text` of the first unit that is not a character (a lone
// surrogate, a byte left over at the end).
size_t DecodeToUtf8(TextEncoding encoding, std::string_view text, std::string* out);

// UTF-8 `text` in `encoding`, its mark first, in `out`. Returns kValid, or
// the offset of the first byte that does not begin a valid UTF-8 sequence.
size_t EncodeFromUtf8(TextEncoding encoding, std::string_view text, std::string* out);

}  // namespace k8sdeploy

#endif  // SCRIPT_K8S_DEPLOY_ENCODING_H_

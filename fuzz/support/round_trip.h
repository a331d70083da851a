#ifndef FUZZ_SUPPORT_ROUND_TRIP_H_
#define FUZZ_SUPPORT_ROUND_TRIP_H_

// Checks that fuzz targets share: decoding is deterministic, and a record
// that decodes, written back as JSON, decodes to the same record again.

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <string_view>

#include "platform/json/json.h"

namespace fuzz {

// Stops the run as a finding (libFuzzer keeps the input) when `ok` is false.
inline void Require(bool ok, const char* what) {
  if (ok) return;
  fprintf(stderr, "fuzz check failed: %s\n", what);
  abort();
}

// `text` as a JSON string literal; bytes from 0x20 up pass unchanged.
inline std::string JsonString(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20) {
      out.append("\\u00").push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
  return out;
}

// Decodes `input` as R twice, and, when it decodes, decodes ToJson(record)
// once more; requires the same records, or the same error text. R needs
// operator== and a ToJson(const R&) found by lookup.
template <class R>
void CheckDecoding(std::string_view input, const platform::json::RecordType& type) {
  R first, second;
  platform::Error err = platform::json::Unmarshal(input, type, &first);
  platform::Error again = platform::json::Unmarshal(input, type, &second);
  Require(err.ok() == again.ok() && err.text() == again.text(), "same input, other error");
  Require(first == second, "same input, other record");
  if (!err.ok()) return;
  std::string written = ToJson(first);
  R third;
  platform::Error reread = platform::json::Unmarshal(written, type, &third);
  Require(reread.ok(), "a decoded record written back does not decode");
  Require(first == third, "a decoded record written back decodes to another record");
}

}  // namespace fuzz

#endif  // FUZZ_SUPPORT_ROUND_TRIP_H_

#ifndef PLATFORM_JSON_KEY_MATCH_H_
#define PLATFORM_JSON_KEY_MATCH_H_

#include <string_view>

#include "platform/json/json.h"

namespace platform::json::internal {

// The field of `type` that the decoded object key `key` (valid UTF-8) falls
// on: the first whose JSON key equals it byte for byte, else the first that
// equals it under simple case folding; nullptr when none does.
const FieldType* FindField(const RecordType& type, std::string_view key);

// Whether `key` equals the ASCII text `ascii` under simple case folding.
bool FoldEqual(std::string_view key, std::string_view ascii);

}  // namespace platform::json::internal

#endif  // PLATFORM_JSON_KEY_MATCH_H_

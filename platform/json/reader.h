#ifndef PLATFORM_JSON_READER_H_
#define PLATFORM_JSON_READER_H_

#include <string_view>

#include "platform/base/error.h"
#include "platform/json/json.h"

namespace platform::json::internal {

// Reads `data` in one pass: checks that it is exactly one JSON value with
// optional white space around it and, when `type` is set, fills `*record`
// of that type as it goes. Returns the first syntax fault ("unexpected end
// of JSON input", "invalid character ...", "exceeded max depth"), after
// putting back every field it had changed; else the first value of a wrong
// kind, with the rest filled; else no error. With `type` null only the
// syntax is checked.
Error Read(std::string_view data, const RecordType* type, void* record);

}  // namespace platform::json::internal

#endif  // PLATFORM_JSON_READER_H_

#ifndef PLATFORM_JSON_READER_H_
#define PLATFORM_JSON_READER_H_

#include <string_view>

#include "platform/base/error.h"
#include "platform/json/fill_plan.h"
#include "platform/json/json.h"

namespace platform::json::internal {

// Reads `data` in one pass: checks that it is exactly one JSON value with
// optional white space around it and, when `type` is set, records in `*plan`
// how that value fills a record of `type`. Returns the first syntax fault
// ("unexpected end of JSON input", "invalid character ...", "exceeded max
// depth"); without one, `*kind` holds the first value of a wrong kind, or no
// error. With `type` null only the syntax is checked, and plan and kind may
// be null.
Error Read(std::string_view data, const RecordType* type, FillPlan* plan, Error* kind);

}  // namespace platform::json::internal

#endif  // PLATFORM_JSON_READER_H_

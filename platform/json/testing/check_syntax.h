#ifndef PLATFORM_JSON_TESTING_CHECK_SYNTAX_H_
#define PLATFORM_JSON_TESTING_CHECK_SYNTAX_H_

#include <string_view>

#include "platform/base/error.h"
#include "platform/json/json.h"

namespace platform::json::internal {

// Tests that `data` is exactly one JSON value with optional white space
// around it, as Unmarshal judges it: "unexpected end of JSON input",
// "invalid character ..." or "exceeded max depth" for the first fault met.
// A record without fields takes any object; the kind error any other value
// gets is no syntax fault.
inline Error CheckSyntax(std::string_view data) {
  static const RecordType kAnyObject{"AnyObject", {}};
  struct {
  } none;
  Error err = Unmarshal(data, kAnyObject, &none);
  if (err.text().starts_with("json: cannot unmarshal ")) return Error();
  return err;
}

}  // namespace platform::json::internal

#endif  // PLATFORM_JSON_TESTING_CHECK_SYNTAX_H_

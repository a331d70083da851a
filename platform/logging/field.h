#ifndef PLATFORM_LOGGING_FIELD_H_
#define PLATFORM_LOGGING_FIELD_H_

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/logging/encoder.h"

namespace platform::logging {

// One structured key/value pair of a log call; it knows which Add operation
// of an encoder takes it.
class Field {
 public:
  using Adder = std::function<Error(Encoder& enc, std::string_view key)>;

  Field(std::string key, Adder add) : key_(std::move(key)), add_(std::move(add)) {}

  // Adds the pair to `enc`; a value that cannot be rendered becomes the text
  // field "<key>Error" holding the reason.
  void AddTo(Encoder& enc) const {
    if (Error err = add_(enc, key_); !err.ok()) enc.AddString(key_ + "Error", err.text());
  }

 private:
  std::string key_;
  Adder add_;
};

}  // namespace platform::logging

#endif  // PLATFORM_LOGGING_FIELD_H_

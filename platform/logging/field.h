#ifndef PLATFORM_LOGGING_FIELD_H_
#define PLATFORM_LOGGING_FIELD_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/logging/encoder.h"

namespace platform::logging {

// One structured key/value pair of a log call or of a logger's context; it
// knows how to hand itself to an ObjectEncoder.
class Field {
 public:
  using Adder = std::function<Error(ObjectEncoder& enc, std::string_view key)>;

  Field(std::string key, Adder add) : key_(std::move(key)), add_(std::move(add)) {}

  const std::string& key() const { return key_; }

  // Adds the pair to `enc`; a value that cannot be rendered becomes the text
  // field "<key>Error" holding the reason.
  void AddTo(ObjectEncoder& enc) const;

 private:
  std::string key_;
  Adder add_;
};

Field String(std::string key, std::string value);
Field Int64(std::string key, int64_t value);
Field Uint64(std::string key, uint64_t value);
Field Bool(std::string key, bool value);
Field Float64(std::string key, double value);
Field Duration(std::string key, std::chrono::nanoseconds value);
Field TimeField(std::string key, Time value);
// A value already rendered as JSON text.
Field Reflected(std::string key, std::string json);
Field Namespace(std::string key);

}  // namespace platform::logging

#endif  // PLATFORM_LOGGING_FIELD_H_

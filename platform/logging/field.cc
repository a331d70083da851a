#include "platform/logging/field.h"

#include <utility>

namespace platform::logging {

void Field::AddTo(ObjectEncoder& enc) const {
  Error err = add_(enc, key_);
  if (!err.ok()) enc.AddString(key_ + "Error", err.text());
}

Field String(std::string key, std::string value) {
  return Field(std::move(key), [v = std::move(value)](ObjectEncoder& enc, std::string_view k) {
    enc.AddString(k, v);
    return Error();
  });
}

Field Int64(std::string key, int64_t value) {
  return Field(std::move(key), [value](ObjectEncoder& enc, std::string_view k) {
    enc.AddInt64(k, value);
    return Error();
  });
}

Field Uint64(std::string key, uint64_t value) {
  return Field(std::move(key), [value](ObjectEncoder& enc, std::string_view k) {
    enc.AddUint64(k, value);
    return Error();
  });
}

Field Bool(std::string key, bool value) {
  return Field(std::move(key), [value](ObjectEncoder& enc, std::string_view k) {
    enc.AddBool(k, value);
    return Error();
  });
}

Field Float64(std::string key, double value) {
  return Field(std::move(key), [value](ObjectEncoder& enc, std::string_view k) {
    enc.AddFloat64(k, value);
    return Error();
  });
}

Field Duration(std::string key, std::chrono::nanoseconds value) {
  return Field(std::move(key), [value](ObjectEncoder& enc, std::string_view k) {
    enc.AddDuration(k, value);
    return Error();
  });
}

Field TimeField(std::string key, Time value) {
  return Field(std::move(key), [value](ObjectEncoder& enc, std::string_view k) {
    enc.AddTime(k, value);
    return Error();
  });
}

Field Reflected(std::string key, std::string json) {
  return Field(std::move(key), [j = std::move(json)](ObjectEncoder& enc, std::string_view k) {
    return enc.AddReflected(k, j);
  });
}

Field Namespace(std::string key) {
  return Field(std::move(key), [](ObjectEncoder& enc, std::string_view k) {
    enc.OpenNamespace(k);
    return Error();
  });
}

}  // namespace platform::logging

#ifndef PLATFORM_LOGGING_JSON_ENCODER_H_
#define PLATFORM_LOGGING_JSON_ENCODER_H_

#include <string>
#include <string_view>

#include "platform/logging/encoder.h"
#include "platform/logging/formatters.h"

namespace platform::logging {

// Collects fields as the members of one JSON object; the console encoder keeps
// its context fields and each line's fields in one of these.
class JsonObjectEncoder : public ObjectEncoder {
 public:
  // Times and durations are written as texts by the formatters when given,
  // else as integer nanoseconds (since the epoch for times).
  JsonObjectEncoder(TimeFormatter time, DurationFormatter duration)
      : time_(std::move(time)), duration_(std::move(duration)) {}

  bool empty() const { return buf_.empty(); }
  // The members so far, "{...}" with every namespace closed; "{}" when empty.
  std::string Object() const;

  Error AddArray(std::string_view key, const ValueWriter& array) override;
  void AddBinary(std::string_view key, std::string_view bytes) override;
  void AddBool(std::string_view key, bool value) override;
  void AddByteString(std::string_view key, std::string_view bytes) override;
  void AddComplex128(std::string_view key, std::complex<double> value) override;
  void AddComplex64(std::string_view key, std::complex<float> value) override;
  void AddDuration(std::string_view key, std::chrono::nanoseconds value) override;
  void AddFloat32(std::string_view key, float value) override;
  void AddFloat64(std::string_view key, double value) override;
  void AddInt(std::string_view key, int value) override { AddInt64(key, value); }
  void AddInt16(std::string_view key, int16_t value) override { AddInt64(key, value); }
  void AddInt32(std::string_view key, int32_t value) override { AddInt64(key, value); }
  void AddInt64(std::string_view key, int64_t value) override;
  void AddInt8(std::string_view key, int8_t value) override { AddInt64(key, value); }
  Error AddObject(std::string_view key, const ValueWriter& object) override;
  Error AddReflected(std::string_view key, std::string_view json) override;
  void AddString(std::string_view key, std::string_view value) override;
  void AddTime(std::string_view key, Time value) override;
  void AddUint(std::string_view key, unsigned value) override { AddUint64(key, value); }
  void AddUint16(std::string_view key, uint16_t value) override { AddUint64(key, value); }
  void AddUint32(std::string_view key, uint32_t value) override { AddUint64(key, value); }
  void AddUint64(std::string_view key, uint64_t value) override;
  void AddUint8(std::string_view key, uint8_t value) override { AddUint64(key, value); }
  void AddUintptr(std::string_view key, uintptr_t value) override { AddUint64(key, value); }
  void OpenNamespace(std::string_view key) override;

 private:
  void Key(std::string_view key);
  Error AddWritten(std::string_view key, const ValueWriter& writer);

  TimeFormatter time_;
  DurationFormatter duration_;
  std::string buf_;
  int open_namespaces_ = 0;
};

// Appends `s` to `*out` as a quoted JSON string; quotes, backslashes and
// control bytes are escaped, other bytes pass through.
void AppendJsonString(std::string* out, std::string_view s);

}  // namespace platform::logging

#endif  // PLATFORM_LOGGING_JSON_ENCODER_H_

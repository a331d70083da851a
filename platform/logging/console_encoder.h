#ifndef PLATFORM_LOGGING_CONSOLE_ENCODER_H_
#define PLATFORM_LOGGING_CONSOLE_ENCODER_H_

#include <memory>
#include <string>
#include <vector>

#include "platform/logging/encoder.h"
#include "platform/logging/encoder_config.h"
#include "platform/logging/field.h"
#include "platform/logging/json_encoder.h"

namespace platform::logging {

// The plain, human-oriented line layout: time, level, name, caller, function
// joined by the separator, then the message, fields as one JSON object, stack.
class ConsoleEncoder : public Encoder {
 public:
  // An empty separator in `config` becomes a single tab.
  explicit ConsoleEncoder(EncoderConfig config);

  std::unique_ptr<Encoder> Clone() const override;
  Error EncodeEntry(const Entry& entry, const std::vector<Field>& fields,
                    std::string* line) override;

  // Context fields, carried by every later line.
  Error AddArray(std::string_view k, const ValueWriter& v) override {
    return context_.AddArray(k, v);
  }
  void AddBinary(std::string_view k, std::string_view v) override { context_.AddBinary(k, v); }
  void AddBool(std::string_view k, bool v) override { context_.AddBool(k, v); }
  void AddByteString(std::string_view k, std::string_view v) override {
    context_.AddByteString(k, v);
  }
  void AddComplex128(std::string_view k, std::complex<double> v) override {
    context_.AddComplex128(k, v);
  }
  void AddComplex64(std::string_view k, std::complex<float> v) override {
    context_.AddComplex64(k, v);
  }
  void AddDuration(std::string_view k, std::chrono::nanoseconds v) override {
    context_.AddDuration(k, v);
  }
  void AddFloat32(std::string_view k, float v) override { context_.AddFloat32(k, v); }
  void AddFloat64(std::string_view k, double v) override { context_.AddFloat64(k, v); }
  void AddInt(std::string_view k, int v) override { context_.AddInt(k, v); }
  void AddInt16(std::string_view k, int16_t v) override { context_.AddInt16(k, v); }
  void AddInt32(std::string_view k, int32_t v) override { context_.AddInt32(k, v); }
  void AddInt64(std::string_view k, int64_t v) override { context_.AddInt64(k, v); }
  void AddInt8(std::string_view k, int8_t v) override { context_.AddInt8(k, v); }
  Error AddObject(std::string_view k, const ValueWriter& v) override {
    return context_.AddObject(k, v);
  }
  Error AddReflected(std::string_view k, std::string_view v) override {
    return context_.AddReflected(k, v);
  }
  void AddString(std::string_view k, std::string_view v) override { context_.AddString(k, v); }
  void AddTime(std::string_view k, Time v) override { context_.AddTime(k, v); }
  void AddUint(std::string_view k, unsigned v) override { context_.AddUint(k, v); }
  void AddUint16(std::string_view k, uint16_t v) override { context_.AddUint16(k, v); }
  void AddUint32(std::string_view k, uint32_t v) override { context_.AddUint32(k, v); }
  void AddUint64(std::string_view k, uint64_t v) override { context_.AddUint64(k, v); }
  void AddUint8(std::string_view k, uint8_t v) override { context_.AddUint8(k, v); }
  void AddUintptr(std::string_view k, uintptr_t v) override { context_.AddUintptr(k, v); }
  void OpenNamespace(std::string_view k) override { context_.OpenNamespace(k); }

 private:
  EncoderConfig config_;
  JsonObjectEncoder context_;
};

std::unique_ptr<ConsoleEncoder> NewConsoleEncoder(EncoderConfig config);

}  // namespace platform::logging

#endif  // PLATFORM_LOGGING_CONSOLE_ENCODER_H_

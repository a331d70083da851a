#ifndef PLATFORM_LOGGING_CONSOLE_ENCODER_H_
#define PLATFORM_LOGGING_CONSOLE_ENCODER_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/logging/encoder.h"

namespace platform::logging {

// The plain, human-oriented line layout: time, level, name, caller, function
// joined by the separator, then the message, fields as one JSON object, stack.
// Context fields and a line's own fields are the members of that object;
// durations in it are integer nanoseconds, and times texts by the time
// formatter, or integer nanoseconds without one.
class ConsoleEncoder : public Encoder {
 public:
  // An empty separator in `config` becomes a single tab.
  explicit ConsoleEncoder(EncoderConfig config);

  Error AddArray(std::string_view k, const ValueWriter& v) override { return AddWritten(k, v); }
  void AddBinary(std::string_view k, std::string_view v) override;
  void AddBool(std::string_view k, bool v) override { Member(k, v ? "true" : "false"); }
  void AddComplex128(std::string_view k, std::complex<double> v) override;
  void AddComplex64(std::string_view k, std::complex<float> v) override;
  void AddDuration(std::string_view k, std::chrono::nanoseconds v) override {
    AddInt64(k, v.count());
  }
  void AddFloat32(std::string_view k, float v) override;
  void AddFloat64(std::string_view k, double v) override;
  void AddInt64(std::string_view k, int64_t v) override { Member(k, std::to_string(v)); }
  Error AddObject(std::string_view k, const ValueWriter& v) override { return AddWritten(k, v); }
  Error AddReflected(std::string_view k, std::string_view v) override;
  void AddString(std::string_view k, std::string_view v) override;
  void AddTime(std::string_view k, Time v) override;
  void AddUint64(std::string_view k, uint64_t v) override { Member(k, std::to_string(v)); }
  std::unique_ptr<Encoder> Clone() const override;
  Error EncodeEntry(const Entry& entry, const std::vector<Field>& fields,
                    std::string* line) override;
  void OpenNamespace(std::string_view k) override;

 private:
  // Appends the member `key` with its value, already JSON text.
  void Member(std::string_view key, std::string_view json);
  Error AddWritten(std::string_view key, const ValueWriter& writer);

  EncoderConfig config_;
  std::string members_;  // the object so far, without its closing braces
  int open_namespaces_ = 0;
};

std::unique_ptr<ConsoleEncoder> NewConsoleEncoder(EncoderConfig config);

}  // namespace platform::logging

#endif  // PLATFORM_LOGGING_CONSOLE_ENCODER_H_

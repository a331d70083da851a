#ifndef COMMON_LOG_COLOR_CONSOLE_ENCODER_H_
#define COMMON_LOG_COLOR_CONSOLE_ENCODER_H_

#include <array>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/logging/config.h"
#include "platform/logging/encoder.h"

namespace common::log {

// The text put in front of a line of each level. Constant-initialised, so it
// may be filled and read from static initialisers in any order.
class ColorMap {
 public:
  // Levels outside debug..fatal are ignored.
  void Set(platform::logging::Level level, std::string_view prefix);
  // The prefix of `level`; empty when it has no entry.
  std::string_view Get(platform::logging::Level level) const;

 private:
  std::array<std::string_view, platform::logging::kLevelCount> prefixes_{};
};

// Filled at start-up with the error, debug and warn colours, read-only after.
extern constinit ColorMap colorMap;

// The plain console layout wrapped in the colour of the level: prefix from
// colorMap, the plain line, then the reset, in one buffer.
class colorConsoleEncoder : public platform::logging::Encoder {
 public:
  platform::logging::EncoderConfig* EncoderConfig = nullptr;  // left empty, never read
  std::unique_ptr<platform::logging::Encoder> Encoder;        // the plain console encoder

  // The inner encoder's clone: lines of a derived encoder carry no colour.
  std::unique_ptr<platform::logging::Encoder> Clone() const override { return Encoder->Clone(); }
  platform::Error EncodeEntry(const platform::logging::Entry& ent,
                              const std::vector<platform::logging::Field>& fields,
                              std::string* line) override;

  // Narrow integers and byte strings keep the base's widening, which lands
  // in the overrides below and so in the inner encoder as its widest kind.
  platform::Error AddArray(std::string_view k, const platform::logging::ValueWriter& v) override {
    return Encoder->AddArray(k, v);
  }
  void AddBinary(std::string_view k, std::string_view v) override { Encoder->AddBinary(k, v); }
  void AddBool(std::string_view k, bool v) override { Encoder->AddBool(k, v); }
  void AddComplex128(std::string_view k, std::complex<double> v) override {
    Encoder->AddComplex128(k, v);
  }
  void AddComplex64(std::string_view k, std::complex<float> v) override {
    Encoder->AddComplex64(k, v);
  }
  void AddDuration(std::string_view k, std::chrono::nanoseconds v) override {
    Encoder->AddDuration(k, v);
  }
  void AddFloat32(std::string_view k, float v) override { Encoder->AddFloat32(k, v); }
  void AddFloat64(std::string_view k, double v) override { Encoder->AddFloat64(k, v); }
  void AddInt64(std::string_view k, int64_t v) override { Encoder->AddInt64(k, v); }
  platform::Error AddObject(std::string_view k, const platform::logging::ValueWriter& v) override {
    return Encoder->AddObject(k, v);
  }
  platform::Error AddReflected(std::string_view k, std::string_view v) override {
    return Encoder->AddReflected(k, v);
  }
  void AddString(std::string_view k, std::string_view v) override { Encoder->AddString(k, v); }
  void AddTime(std::string_view k, platform::logging::Time v) override { Encoder->AddTime(k, v); }
  void AddUint64(std::string_view k, uint64_t v) override { Encoder->AddUint64(k, v); }
  void OpenNamespace(std::string_view k) override { Encoder->OpenNamespace(k); }
};

// Wraps the plain console encoder made from `cfg` (a tab as separator when
// `cfg` gives none). Cannot fail.
std::unique_ptr<colorConsoleEncoder> NewColorConsoleEncoder(platform::logging::EncoderConfig cfg);

// Start-up steps, run in this order by the logger's initialiser.
void initColorMap();
// Registers "color_console": a colour encoder whose lines carry neither level
// word nor caller, as the colour alone marks the level.
platform::Error registerColorConsoleEncoder();

}  // namespace common::log

#endif  // COMMON_LOG_COLOR_CONSOLE_ENCODER_H_

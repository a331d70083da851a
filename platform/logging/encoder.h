#ifndef PLATFORM_LOGGING_ENCODER_H_
#define PLATFORM_LOGGING_ENCODER_H_

#include <chrono>
#include <complex>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace platform::logging {

// The importance of a log entry, a signed 8-bit number from debug -1 to
// fatal 5; a logger drops entries below its minimum level.
enum class Level : int8_t { kDebug = -1, kInfo, kWarn, kError, kDPanic, kPanic, kFatal };

// Tables indexed by level have one slot for each of debug..fatal.
inline constexpr int kLevelCount = 7;

// The slot of `level` in such a table (debug first), or -1 for a number
// outside debug..fatal.
constexpr int LevelIndex(Level level) {
  return level >= Level::kDebug && level <= Level::kFatal ? static_cast<int>(level) + 1 : -1;
}

using Time = std::chrono::system_clock::time_point;

// Where a log call was made, when the logger captures callers; `defined` is
// false otherwise and the other members are then meaningless.
struct Caller {
  bool defined = false;
  std::string file;
  int line = 0;
  std::string function;
};

// One log call as the encoders see it: everything except the structured
// fields, which travel beside it.
struct Entry {
  Level level = Level::kInfo;
  Time time;
  std::string logger_name;
  std::string message;
  Caller caller;
  std::string stack;  // empty when the entry carries no stack
};

class Encoder;

// One structured key/value pair of a log call: it adds itself to an encoder
// through the Add operation of its type.
using Field = std::function<void(Encoder& enc)>;

// Appends one complete JSON value (an array or an object) to `*json`; used by
// AddArray and AddObject so that callers can nest values of their own.
using ValueWriter = std::function<Error(std::string* json)>;

// Turns entries into finished lines. The Add operations take typed key/value
// pairs: added to the encoder itself they are context that every later line
// carries, and a call's own fields reach an encoder through them too. Narrow
// integers and byte strings are written as their widest kind unless an
// encoder says otherwise.
class Encoder {
 public:
  virtual ~Encoder() = default;

  virtual Error AddArray(std::string_view key, const ValueWriter& array) = 0;
  virtual void AddBinary(std::string_view key, std::string_view bytes) = 0;
  virtual void AddBool(std::string_view key, bool value) = 0;
  virtual void AddByteString(std::string_view key, std::string_view bytes) {
    AddString(key, bytes);
  }
  virtual void AddComplex128(std::string_view key, std::complex<double> value) = 0;
  virtual void AddComplex64(std::string_view key, std::complex<float> value) = 0;
  virtual void AddDuration(std::string_view key, std::chrono::nanoseconds value) = 0;
  virtual void AddFloat32(std::string_view key, float value) = 0;
  virtual void AddFloat64(std::string_view key, double value) = 0;
  virtual void AddInt(std::string_view key, int value) { AddInt64(key, value); }
  virtual void AddInt16(std::string_view key, int16_t value) { AddInt64(key, value); }
  virtual void AddInt32(std::string_view key, int32_t value) { AddInt64(key, value); }
  virtual void AddInt64(std::string_view key, int64_t value) = 0;
  virtual void AddInt8(std::string_view key, int8_t value) { AddInt64(key, value); }
  virtual Error AddObject(std::string_view key, const ValueWriter& object) = 0;
  // `json` is a value already rendered as JSON text; it is inserted as is.
  virtual Error AddReflected(std::string_view key, std::string_view json) = 0;
  virtual void AddString(std::string_view key, std::string_view value) = 0;
  virtual void AddTime(std::string_view key, Time value) = 0;
  virtual void AddUint(std::string_view key, unsigned value) { AddUint64(key, value); }
  virtual void AddUint16(std::string_view key, uint16_t value) { AddUint64(key, value); }
  virtual void AddUint32(std::string_view key, uint32_t value) { AddUint64(key, value); }
  virtual void AddUint64(std::string_view key, uint64_t value) = 0;
  virtual void AddUint8(std::string_view key, uint8_t value) { AddUint64(key, value); }
  virtual void AddUintptr(std::string_view key, uintptr_t value) { AddUint64(key, value); }
  // An independent copy, context fields included.
  virtual std::unique_ptr<Encoder> Clone() const = 0;
  // Makes the finished line of `entry` and the call's `fields` in a fresh
  // buffer `*line`, which then belongs to the caller. Leaves the encoder
  // unchanged, so several threads may encode at once.
  virtual Error EncodeEntry(const Entry& entry, const std::vector<Field>& fields,
                            std::string* line) = 0;
  // Every later key goes into a nested object under `key`.
  virtual void OpenNamespace(std::string_view key) = 0;
};

// How an encoder writes the level, time and caller of an entry, and the
// values of time fields. In a line, an empty function means "do not write
// it", and so does an empty result; a time field without its function is
// written as integer nanoseconds.
using LevelFormatter = std::function<std::string(Level)>;
using TimeFormatter = std::function<std::string(Time)>;
using CallerFormatter = std::function<std::string(const Caller&)>;

// "DEBUG", "INFO", ... "FATAL"; "UNKNOWN" outside that range.
std::string CapitalLevelFormatter(Level level);

// `t` in the process's local zone (TZ, else the system setting) as
// "2024-03-05T14:07:09.123+0800": milliseconds cut, not rounded; the zone is
// "Z" at offset zero, else a sign and hhmm with no colon.
std::string ISO8601Time(Time t);

// The last directory and the file name with the line: "log/log.cc:42". The
// encoder asks only for a defined caller.
std::string ShortCallerFormatter(const Caller& caller);

// What an encoder writes and how: an element with an empty key is left out,
// and the formatters decide how level, time and caller look. Lines end in
// "\n". Encoder factories receive it by value.
struct EncoderConfig {
  std::string message_key;
  std::string level_key;
  std::string time_key;
  std::string name_key;
  std::string caller_key;
  std::string function_key;
  std::string stacktrace_key;
  LevelFormatter encode_level;
  TimeFormatter encode_time;
  CallerFormatter encode_caller;
  std::string console_separator;  // a tab when empty
};

}  // namespace platform::logging

#endif  // PLATFORM_LOGGING_ENCODER_H_

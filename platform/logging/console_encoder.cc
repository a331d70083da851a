#include "platform/logging/console_encoder.h"

#include <charconv>
#include <cmath>
#include <utility>

namespace platform::logging {

namespace {

// `s` as a quoted JSON string: quotes, backslashes and control bytes are
// escaped, other bytes pass through.
std::string JsonString(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out += {'\\', c};
    } else if (c == '\n' || c == '\r' || c == '\t') {
      out += {'\\', c == '\n' ? 'n' : c == '\r' ? 'r' : 't'};
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out += {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

// The shortest text that reads back as `value`, in the precision of its type.
template <class F>
std::string Shortest(F value) {
  char buf[64];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
}

template <class F>
std::string JsonFloat(F value) {
  // JSON has no words for these, so they travel as texts.
  if (std::isnan(value)) return "\"NaN\"";
  if (std::isinf(value)) return value > 0 ? "\"+Inf\"" : "\"-Inf\"";
  return Shortest(value);
}

template <class F>
std::string JsonComplex(std::complex<F> value) {
  const bool plus = !(value.imag() < 0) && !std::isnan(value.imag());
  return "\"" + Shortest(value.real()) + (plus ? "+" : "") + Shortest(value.imag()) + "i\"";
}

std::string JsonBase64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out = "\"";
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t rest = bytes.size() - i;
    uint32_t v = uint8_t(bytes[i]) << 16;
    if (rest > 1) v |= uint8_t(bytes[i + 1]) << 8;
    if (rest > 2) v |= uint8_t(bytes[i + 2]);
    // A group of one or two bytes gives two or three characters and "=" to four.
    for (size_t j = 0; j < 4; ++j) {
      out.push_back(j <= rest ? kAlphabet[v >> (18 - 6 * j) & 63] : '=');
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace

ConsoleEncoder::ConsoleEncoder(EncoderConfig config) : config_(std::move(config)) {
  if (config_.console_separator.empty()) config_.console_separator = "\t";
}

std::unique_ptr<ConsoleEncoder> NewConsoleEncoder(EncoderConfig config) {
  return std::make_unique<ConsoleEncoder>(std::move(config));
}

std::unique_ptr<Encoder> ConsoleEncoder::Clone() const {
  return std::make_unique<ConsoleEncoder>(*this);
}

Error ConsoleEncoder::EncodeEntry(const Entry& entry, const std::vector<Field>& fields,
                                  std::string* line) {
  const EncoderConfig& c = config_;
  const std::string& sep = c.console_separator;
  std::string out;
  // An element with an empty text is left out, separator and all.
  auto element = [&](const std::string& text) {
    if (text.empty()) return;
    if (!out.empty()) out.append(sep);
    out.append(text);
  };
  if (!c.time_key.empty() && c.encode_time) element(c.encode_time(entry.time));
  if (!c.level_key.empty() && c.encode_level) element(c.encode_level(entry.level));
  if (!c.name_key.empty()) element(entry.logger_name);
  if (entry.caller.defined) {
    if (!c.caller_key.empty() && c.encode_caller) element(c.encode_caller(entry.caller));
    if (!c.function_key.empty()) element(entry.caller.function);
  }
  // The message goes in unchanged, even when empty: a line with an empty
  // message still has its separator after the time.
  if (!c.message_key.empty()) {
    if (!out.empty()) out.append(sep);
    out.append(entry.message);
  }
  if (!members_.empty() || !fields.empty()) {
    // The call's fields go to a copy, so that later lines do not carry them.
    ConsoleEncoder all = *this;
    for (const Field& add : fields) add(all);
    element('{' + all.members_ + std::string(all.open_namespaces_ + 1, '}'));
  }
  if (!entry.stack.empty() && !c.stacktrace_key.empty()) out += '\n' + entry.stack;
  out.push_back('\n');
  *line = std::move(out);
  return Error();
}

void ConsoleEncoder::Member(std::string_view key, std::string_view json) {
  if (!members_.empty() && members_.back() != '{') members_.push_back(',');
  members_.append(JsonString(key));
  members_.push_back(':');
  members_.append(json);
}

Error ConsoleEncoder::AddWritten(std::string_view key, const ValueWriter& writer) {
  // Rendered aside first so that a failing writer leaves no half member.
  std::string value;
  if (Error err = writer(&value); !err.ok()) return err;
  Member(key, value);
  return Error();
}

Error ConsoleEncoder::AddReflected(std::string_view key, std::string_view json) {
  if (json.empty()) return Error("empty JSON value");
  Member(key, json);
  return Error();
}

void ConsoleEncoder::AddBinary(std::string_view k, std::string_view v) { Member(k, JsonBase64(v)); }

void ConsoleEncoder::AddComplex128(std::string_view k, std::complex<double> v) {
  Member(k, JsonComplex(v));
}

void ConsoleEncoder::AddComplex64(std::string_view k, std::complex<float> v) {
  Member(k, JsonComplex(v));
}

void ConsoleEncoder::AddFloat32(std::string_view k, float v) { Member(k, JsonFloat(v)); }

void ConsoleEncoder::AddFloat64(std::string_view k, double v) { Member(k, JsonFloat(v)); }

void ConsoleEncoder::AddString(std::string_view k, std::string_view v) { Member(k, JsonString(v)); }

void ConsoleEncoder::AddTime(std::string_view k, Time v) {
  if (config_.encode_time) return AddString(k, config_.encode_time(v));
  AddInt64(k, std::chrono::nanoseconds(v.time_since_epoch()).count());
}

void ConsoleEncoder::OpenNamespace(std::string_view k) {
  Member(k, "{");
  ++open_namespaces_;
}

}  // namespace platform::logging

#include "platform/logging/json_encoder.h"

#include <charconv>
#include <cmath>

namespace platform::logging {

namespace {

template <class F>
void AppendFloat(std::string* out, F value) {
  // JSON has no words for these, so they travel as texts.
  if (std::isnan(value)) {
    out->append("\"NaN\"");
  } else if (std::isinf(value)) {
    out->append(value > 0 ? "\"+Inf\"" : "\"-Inf\"");
  } else {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    out->append(buf, res.ptr);
  }
}

template <class F>
void AppendComplex(std::string* out, std::complex<F> value) {
  char buf[64];
  out->push_back('"');
  auto res = std::to_chars(buf, buf + sizeof buf, value.real());
  out->append(buf, res.ptr);
  if (!(value.imag() < 0) && !std::isnan(value.imag())) out->push_back('+');
  res = std::to_chars(buf, buf + sizeof buf, value.imag());
  out->append(buf, res.ptr);
  out->append("i\"");
}

void AppendBase64(std::string* out, std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t v = uint8_t(bytes[i]) << 16 | uint8_t(bytes[i + 1]) << 8 | uint8_t(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out->push_back(kAlphabet[v >> shift & 63]);
  }
  if (size_t rest = bytes.size() - i; rest > 0) {
    uint32_t v = uint8_t(bytes[i]) << 16 | (rest == 2 ? uint8_t(bytes[i + 1]) << 8 : 0);
    out->push_back(kAlphabet[v >> 18 & 63]);
    out->push_back(kAlphabet[v >> 12 & 63]);
    out->push_back(rest == 2 ? kAlphabet[v >> 6 & 63] : '=');
    out->push_back('=');
  }
}

}  // namespace

void AppendJsonString(std::string* out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out->push_back('"');
  for (char c : s) {
    switch (c) {
      case '"':
        out->append("\\\"");
        break;
      case '\\':
        out->append("\\\\");
        break;
      case '\n':
        out->append("\\n");
        break;
      case '\r':
        out->append("\\r");
        break;
      case '\t':
        out->append("\\t");
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out->append("\\u00");
          out->push_back(kHex[c >> 4]);
          out->push_back(kHex[c & 15]);
        } else {
          out->push_back(c);
        }
    }
  }
  out->push_back('"');
}

std::string JsonObjectEncoder::Object() const {
  std::string out = "{" + buf_;
  out.append(open_namespaces_, '}');
  out.push_back('}');
  return out;
}

void JsonObjectEncoder::Key(std::string_view key) {
  if (!buf_.empty() && buf_.back() != '{') buf_.push_back(',');
  AppendJsonString(&buf_, key);
  buf_.push_back(':');
}

Error JsonObjectEncoder::AddWritten(std::string_view key, const ValueWriter& writer) {
  // Rendered aside first so that a failing writer leaves no half member.
  std::string value;
  if (Error err = writer(&value); !err.ok()) return err;
  Key(key);
  buf_.append(value);
  return Error();
}

Error JsonObjectEncoder::AddArray(std::string_view key, const ValueWriter& array) {
  return AddWritten(key, array);
}

Error JsonObjectEncoder::AddObject(std::string_view key, const ValueWriter& object) {
  return AddWritten(key, object);
}

Error JsonObjectEncoder::AddReflected(std::string_view key, std::string_view json) {
  if (json.empty()) return Error("empty JSON value");
  Key(key);
  buf_.append(json);
  return Error();
}

void JsonObjectEncoder::AddBinary(std::string_view key, std::string_view bytes) {
  Key(key);
  buf_.push_back('"');
  AppendBase64(&buf_, bytes);
  buf_.push_back('"');
}

void JsonObjectEncoder::AddBool(std::string_view key, bool value) {
  Key(key);
  buf_.append(value ? "true" : "false");
}

void JsonObjectEncoder::AddByteString(std::string_view key, std::string_view bytes) {
  AddString(key, bytes);
}

void JsonObjectEncoder::AddComplex128(std::string_view key, std::complex<double> value) {
  Key(key);
  AppendComplex(&buf_, value);
}

void JsonObjectEncoder::AddComplex64(std::string_view key, std::complex<float> value) {
  Key(key);
  AppendComplex(&buf_, value);
}

void JsonObjectEncoder::AddDuration(std::string_view key, std::chrono::nanoseconds value) {
  if (!duration_) return AddInt64(key, value.count());
  AddString(key, duration_(value));
}

void JsonObjectEncoder::AddFloat32(std::string_view key, float value) {
  Key(key);
  AppendFloat(&buf_, value);
}

void JsonObjectEncoder::AddFloat64(std::string_view key, double value) {
  Key(key);
  AppendFloat(&buf_, value);
}

void JsonObjectEncoder::AddInt64(std::string_view key, int64_t value) {
  Key(key);
  buf_.append(std::to_string(value));
}

void JsonObjectEncoder::AddString(std::string_view key, std::string_view value) {
  Key(key);
  AppendJsonString(&buf_, value);
}

void JsonObjectEncoder::AddTime(std::string_view key, Time value) {
  if (!time_) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(value.time_since_epoch());
    return AddInt64(key, ns.count());
  }
  AddString(key, time_(value));
}

void JsonObjectEncoder::AddUint64(std::string_view key, uint64_t value) {
  Key(key);
  buf_.append(std::to_string(value));
}

void JsonObjectEncoder::OpenNamespace(std::string_view key) {
  Key(key);
  buf_.push_back('{');
  ++open_namespaces_;
}

}  // namespace platform::logging

#include "platform/json/syntax.h"

#include <vector>

namespace platform::json::internal {
namespace {

// Where the scanner stands: between values, inside a string, or partway
// through a number or a literal.
enum class State {
  kBeginValue,
  kBeginValueOrEmpty,  // just after '['
  kBeginKeyOrEmpty,    // just after '{'
  kBeginKey,           // after ',' inside an object
  kEndValue,           // a value has just ended
  kEndTop,             // the top-level value has ended
  kString,
  kStringEscape,
  kHex1,
  kHex2,
  kHex3,
  kHex4,
  kMinus,
  kZero,
  kDigits,
  kDot,
  kFraction,
  kExponent,
  kExponentSign,
  kExponentDigits,
  kLiteral,  // partway through true, false or null
};

// What an open container expects next.
enum class Open { kObjectKey, kObjectValue, kArray };

bool IsSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsHex(unsigned char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A byte-at-a-time JSON syntax checker that keeps open containers on an
// explicit stack instead of the call stack.
class Scanner {
 public:
  // Takes the next byte; false once a fault has been recorded.
  bool Step(unsigned char c);
  // The verdict once the input has ended.
  Error Finish();

 private:
  bool BeginValue(unsigned char c);
  bool EndValue(unsigned char c);
  bool EndNumber(unsigned char c);
  bool Push(Open open);
  bool Pop();
  bool Fail(unsigned char c, std::string_view place);

  State state_ = State::kBeginValue;
  std::vector<Open> stack_;
  // The rest of the literal being read and its name for error texts.
  std::string_view literal_rest_;
  std::string_view literal_name_;
  Error error_;
};

bool Scanner::Fail(unsigned char c, std::string_view place) {
  std::string text = "invalid character ";
  text += QuoteByte(c);
  text += ' ';
  text += place;
  error_ = Error(std::move(text));
  return false;
}

bool Scanner::Push(Open open) {
  // The top-level container plus kMaxNesting levels below it.
  if (stack_.size() > static_cast<size_t>(kMaxNesting)) {
    error_ = Error("exceeded max depth");
    return false;
  }
  stack_.push_back(open);
  return true;
}

bool Scanner::Pop() {
  stack_.pop_back();
  state_ = State::kEndValue;
  return true;
}

bool Scanner::BeginValue(unsigned char c) {
  if (IsSpace(c)) return true;
  switch (c) {
    case '{':
      state_ = State::kBeginKeyOrEmpty;
      return Push(Open::kObjectKey);
    case '[':
      state_ = State::kBeginValueOrEmpty;
      return Push(Open::kArray);
    case '"':
      state_ = State::kString;
      return true;
    case '-':
      state_ = State::kMinus;
      return true;
    case '0':
      state_ = State::kZero;
      return true;
    case 't':
      state_ = State::kLiteral;
      literal_rest_ = "rue";
      literal_name_ = "true";
      return true;
    case 'f':
      state_ = State::kLiteral;
      literal_rest_ = "alse";
      literal_name_ = "false";
      return true;
    case 'n':
      state_ = State::kLiteral;
      literal_rest_ = "ull";
      literal_name_ = "null";
      return true;
  }
  if (c >= '1' && c <= '9') {
    state_ = State::kDigits;
    return true;
  }
  return Fail(c, "looking for beginning of value");
}

bool Scanner::EndValue(unsigned char c) {
  if (stack_.empty()) {
    state_ = State::kEndTop;
    if (IsSpace(c)) return true;
    return Fail(c, "after top-level value");
  }
  state_ = State::kEndValue;
  if (IsSpace(c)) return true;
  switch (stack_.back()) {
    case Open::kObjectKey:
      if (c == ':') {
        stack_.back() = Open::kObjectValue;
        state_ = State::kBeginValue;
        return true;
      }
      return Fail(c, "after object key");
    case Open::kObjectValue:
      if (c == ',') {
        stack_.back() = Open::kObjectKey;
        state_ = State::kBeginKey;
        return true;
      }
      if (c == '}') return Pop();
      return Fail(c, "after object key:value pair");
    case Open::kArray:
      if (c == ',') {
        state_ = State::kBeginValue;
        return true;
      }
      if (c == ']') return Pop();
      return Fail(c, "after array element");
  }
  return true;
}

// A number may end at any byte after a digit; that byte belongs to what
// follows the number.
bool Scanner::EndNumber(unsigned char c) {
  if (c == '.' && state_ != State::kFraction) {
    state_ = State::kDot;
    return true;
  }
  if (c == 'e' || c == 'E') {
    state_ = State::kExponent;
    return true;
  }
  return EndValue(c);
}

bool Scanner::Step(unsigned char c) {
  switch (state_) {
    case State::kBeginValue:
      return BeginValue(c);
    case State::kBeginValueOrEmpty:
      if (IsSpace(c)) return true;
      if (c == ']') return Pop();
      return BeginValue(c);
    case State::kBeginKeyOrEmpty:
      if (IsSpace(c)) return true;
      if (c == '}') return Pop();
      [[fallthrough]];
    case State::kBeginKey:
      if (IsSpace(c)) return true;
      if (c == '"') {
        state_ = State::kString;
        return true;
      }
      return Fail(c, "looking for beginning of object key string");
    case State::kEndValue:
    case State::kEndTop:
      return EndValue(c);
    case State::kString:
      if (c == '"') {
        state_ = State::kEndValue;
        return true;
      }
      if (c == '\\') {
        state_ = State::kStringEscape;
        return true;
      }
      if (c < 0x20) return Fail(c, "in string literal");
      return true;
    case State::kStringEscape:
      switch (c) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          state_ = State::kString;
          return true;
        case 'u':
          state_ = State::kHex1;
          return true;
      }
      return Fail(c, "in string escape code");
    case State::kHex1:
    case State::kHex2:
    case State::kHex3:
    case State::kHex4:
      if (!IsHex(c)) return Fail(c, "in \\u hexadecimal character escape");
      state_ = state_ == State::kHex4 ? State::kString
                                      : static_cast<State>(static_cast<int>(state_) + 1);
      return true;
    case State::kMinus:
      if (c == '0') {
        state_ = State::kZero;
        return true;
      }
      if (c >= '1' && c <= '9') {
        state_ = State::kDigits;
        return true;
      }
      return Fail(c, "in numeric literal");
    case State::kZero:
      return EndNumber(c);
    case State::kDigits:
    case State::kFraction:
      if (IsDigit(c)) return true;
      return EndNumber(c);
    case State::kDot:
      if (IsDigit(c)) {
        state_ = State::kFraction;
        return true;
      }
      return Fail(c, "after decimal point in numeric literal");
    case State::kExponent:
      if (c == '+' || c == '-') {
        state_ = State::kExponentSign;
        return true;
      }
      [[fallthrough]];
    case State::kExponentSign:
      if (IsDigit(c)) {
        state_ = State::kExponentDigits;
        return true;
      }
      return Fail(c, "in exponent of numeric literal");
    case State::kExponentDigits:
      if (IsDigit(c)) return true;
      return EndValue(c);
    case State::kLiteral:
      if (c != static_cast<unsigned char>(literal_rest_.front())) {
        std::string place = "in literal ";
        place += literal_name_;
        place += " (expecting '";
        place += literal_rest_.front();
        place += "')";
        return Fail(c, place);
      }
      literal_rest_.remove_prefix(1);
      if (literal_rest_.empty()) state_ = State::kEndValue;
      return true;
  }
  return true;
}

Error Scanner::Finish() {
  if (!error_.ok()) return error_;
  if (stack_.empty()) {
    switch (state_) {
      case State::kEndValue:
      case State::kEndTop:
      case State::kZero:
      case State::kDigits:
      case State::kFraction:
      case State::kExponentDigits:
        return Error();
      default:
        break;
    }
  }
  return Error("unexpected end of JSON input");
}

const char kHexDigits[] = "0123456789abcdef";

}  // namespace

Error CheckSyntax(std::string_view data) {
  Scanner scanner;
  for (char c : data) {
    if (!scanner.Step(static_cast<unsigned char>(c))) break;
  }
  return scanner.Finish();
}

std::string QuoteByte(unsigned char c) {
  std::string body;
  switch (c) {
    case '\'':
      body = "\\'";
      break;
    case '\\':
      body = "\\\\";
      break;
    case '\a':
      body = "\\a";
      break;
    case '\b':
      body = "\\b";
      break;
    case '\f':
      body = "\\f";
      break;
    case '\n':
      body = "\\n";
      break;
    case '\r':
      body = "\\r";
      break;
    case '\t':
      body = "\\t";
      break;
    case '\v':
      body = "\\v";
      break;
    default:
      if (c < 0x20 || c == 0x7f) {
        body = {'\\', 'x', kHexDigits[c >> 4], kHexDigits[c & 0xf]};
      } else if (c < 0x80) {
        body = static_cast<char>(c);
      } else if (c <= 0xa0 || c == 0xad) {
        // C1 controls, the no-break space and the soft hyphen do not print.
        body = {'\\', 'u', '0', '0', kHexDigits[c >> 4], kHexDigits[c & 0xf]};
      } else {
        // The byte stands for the Latin-1 character of that code point.
        body = {static_cast<char>(0xc0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3f))};
      }
  }
  return "'" + body + "'";
}

}  // namespace platform::json::internal

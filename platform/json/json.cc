#include "platform/json/json.h"

#include <errno.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform::json {
namespace internal {

std::string QuoteByte(unsigned char c) {
  static const char kHexDigits[] = "0123456789abcdef";
  // The bytes with a letter escape of their own, and their letters.
  static constexpr std::string_view kNamed = "'\\\a\b\f\n\r\t\v", kLetters = "'\\abfnrtv";
  std::string body;
  if (size_t named = kNamed.find(static_cast<char>(c)); named != std::string_view::npos) {
    body = {'\\', kLetters[named]};
  } else if (c < 0x20 || c == 0x7f) {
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
  return "'" + body + "'";
}

namespace {

bool IsSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsHex(unsigned char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Skips the bytes from `p` on that need no look inside a string, sixteen at
// a time: up to the first quote, backslash or control byte, or to the last
// sixteen before `end`, which are left to the caller's byte by byte loop.
// Collects the high bits of the bytes passed in `*high`.
const char* PlainRun(const char* p, const char* end, unsigned* high) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i control = _mm_set1_epi8(0x1f);
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i special =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                     _mm_cmpeq_epi8(_mm_min_epu8(v, control), v));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(special));
    unsigned highs = static_cast<unsigned>(_mm_movemask_epi8(v));
    if (mask != 0) {
      int n = std::countr_zero(mask);
      *high |= highs & ((1u << n) - 1);
      return p + n;
    }
    *high |= highs;
    p += 16;
  }
#endif
  return p;
}

// The JSON kind of the value that starts with `c`, not null, as kind errors
// name it.
std::string_view KindOf(char c) {
  if (c == '"') return "string";
  if (c == '{') return "object";
  if (c == '[') return "array";
  if (c == 't' || c == 'f') return "bool";
  return "number";
}

// The one pass. Open containers sit on an explicit stack, so deep input
// cannot exhaust the call stack; each knows what it fills, if anything.
class Reader {
 public:
  Reader(std::string_view data, const RecordType* type, void* record)
      : p_(data.data()),
        end_(data.data() + data.size()),
        top_type_(type),
        top_record_(record),
        saved_(type->fields.size()) {
    stack_.reserve(16);
  }

  // Reads the whole input, filling the record as it goes, and gives the
  // syntax fault, else the first kind error. At a syntax fault it puts back
  // what it changed.
  Error Run();

 private:
  // What the text expects next.
  enum class Next { kFirstMember, kMember, kFirstElement, kAfterValue };
  struct Frame {
    bool array;
    // An object: the record it fills; an array: the record that owns the
    // list it fills. Null when the container is skipped.
    const RecordType* type;
    // The record an object fills, or the list an array fills.
    void* target;
    // The list field an array fills, or the record field an object fills;
    // null for the top and for list elements.
    const FieldType* field;
    size_t count;       // an array's elements so far
    size_t reserved;    // the room made for them
    const char* begin;  // where the container starts
  };

  bool Scan();
  bool Value(const FieldType* field);
  bool FieldValue(char c, const FieldType* field);
  bool ElementValue(char c);
  bool Integer(const FieldType* field, void* member);
  bool Skipped(char c);
  bool Member();
  bool Open(bool array, const RecordType* type, void* target, const FieldType* field);
  void Close();
  void Save(const FieldType* field, void* member);
  bool Text(std::string* text);
  bool String();
  bool Escape();
  bool Number();
  bool Literal(std::string_view word);
  void SkipSpace() {
    while (p_ != end_ && IsSpace(*p_)) ++p_;
  }
  bool End();
  bool Fail(std::string_view place);
  void KindError(std::string_view found, const RecordType& type, const FieldType* field,
                 std::string_view expected);

  const char* p_;
  const char* const end_;
  const RecordType* const top_type_;
  void* const top_record_;
  Next next_ = Next::kAfterValue;
  std::vector<Frame> stack_;
  std::string_view body_;  // the body of the string just read
  bool plain_ = true;      // whether that body is ASCII without escapes
  std::string key_;        // a decoded object key that was not plain
  // What each field of the top-level record held before this read changed
  // it, by field; sized up front, so saving one never fails halfway.
  std::vector<std::shared_ptr<void>> saved_;
  Error error_;
  Error kind_;
};

bool Reader::End() {
  error_ = Error("unexpected end of JSON input");
  return false;
}

bool Reader::Fail(std::string_view place) {
  std::string text = "invalid character ";
  text += QuoteByte(static_cast<unsigned char>(*p_));
  text += ' ';
  text += place;
  error_ = Error(std::move(text));
  return false;
}

void Reader::KindError(std::string_view found, const RecordType& type, const FieldType* field,
                       std::string_view expected) {
  if (!kind_.ok()) return;  // the first one met is reported
  std::string text = "json: cannot unmarshal ";
  text += found;
  text += " into field ";
  text += type.name;
  // The path: the keys of the open lists and records, then the field's own.
  for (const Frame& frame : stack_) {
    if (frame.field != nullptr) text.append(".").append(frame.field->key);
  }
  if (field != nullptr) text.append(".").append(field->key);
  text += " of type ";
  text += expected;
  kind_ = Error(std::move(text));
}

bool Reader::Open(bool array, const RecordType* type, void* target, const FieldType* field) {
  // The top-level container plus kMaxNesting levels below it.
  if (stack_.size() > static_cast<size_t>(kMaxNesting)) {
    error_ = Error("exceeded max depth");
    return false;
  }
  stack_.push_back({array, type, target, field, 0, 0, p_});
  ++p_;
  next_ = array ? Next::kFirstElement : Next::kFirstMember;
  return true;
}

void Reader::Close() {
  const Frame frame = stack_.back();
  stack_.pop_back();
  ++p_;
  next_ = Next::kAfterValue;
  // Only a record element of a list tells anything about the rest.
  if (frame.type == nullptr || frame.array || frame.field != nullptr || stack_.empty()) return;
  // The elements read so far show about how many more the rest of the input
  // can hold: make room for them, with an eighth to spare, rather than let
  // the list regrow (a copy and fresh pages each time). Judged again at each
  // power of two, so one odd first element does not decide it.
  Frame& list = stack_.back();
  if (std::has_single_bit(list.count) || list.count >= list.reserved) {
    size_t each = static_cast<size_t>(p_ - list.begin) / list.count + 1;
    size_t rest = static_cast<size_t>(end_ - p_) / each;
    size_t room = list.count + rest + rest / 8 + 1;
    if (room > list.reserved) {
      list.field->reserve(list.target, room);
      list.reserved = room;
    }
  }
}

// Keeps what `field` of the open record, stored at `member`, holds, when
// that is the top-level record and the field is changed for the first time.
void Reader::Save(const FieldType* field, void* member) {
  if (stack_.size() != 1) return;  // records below the top are new
  std::shared_ptr<void>& saved = saved_[field - top_type_->fields.data()];
  if (saved == nullptr) saved = field->take(member);
}

// Reads the string at p_ into `*text`.
bool Reader::Text(std::string* text) {
  if (!String()) return false;
  if (plain_) {
    text->assign(body_);
  } else {
    text->clear();
    AppendUnquoted(body_, text);
  }
  return true;
}

bool Reader::Escape() {
  ++p_;  // the backslash
  if (p_ == end_) return End();
  if (std::string_view("\"\\/bfnrt").find(*p_) != std::string_view::npos) {
    ++p_;
    return true;
  }
  if (*p_ != 'u') return Fail("in string escape code");
  ++p_;
  for (int i = 0; i < 4; ++i, ++p_) {
    if (p_ == end_) return End();
    if (!IsHex(*p_)) return Fail("in \\u hexadecimal character escape");
  }
  return true;
}

// Reads the string at p_ and keeps its body in body_. Plain bodies are
// scanned many bytes at a time.
bool Reader::String() {
  const char* body = ++p_;  // past the opening quote
  unsigned high = 0;        // the bytes above ASCII seen so far
  bool backslash = false;
  for (;;) {
    p_ = PlainRun(p_, end_, &high);
    if (p_ == end_) return End();
    unsigned char c = static_cast<unsigned char>(*p_);
    if (c == '"') break;
    if (c == '\\') {
      backslash = true;
      if (!Escape()) return false;
      continue;
    }
    if (c < 0x20) return Fail("in string literal");
    high |= c & 0x80;
    ++p_;
  }
  body_ = std::string_view(body, static_cast<size_t>(p_ - body));
  plain_ = !backslash && high == 0;
  ++p_;  // the closing quote
  return true;
}

bool Reader::Number() {
  if (*p_ == '-') {
    ++p_;
    if (p_ == end_) return End();
    if (!IsDigit(*p_)) return Fail("in numeric literal");
  }
  if (*p_ == '0') {
    ++p_;
  } else {
    while (p_ != end_ && IsDigit(*p_)) ++p_;
  }
  if (p_ != end_ && *p_ == '.') {
    ++p_;
    if (p_ == end_) return End();
    if (!IsDigit(*p_)) return Fail("after decimal point in numeric literal");
    while (p_ != end_ && IsDigit(*p_)) ++p_;
  }
  if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ == end_) return End();
    if (!IsDigit(*p_)) return Fail("in exponent of numeric literal");
    while (p_ != end_ && IsDigit(*p_)) ++p_;
  }
  return true;
}

bool Reader::Literal(std::string_view word) {
  ++p_;
  for (char expected : word.substr(1)) {
    if (p_ == end_) return End();
    if (*p_ != expected) {
      std::string place = "in literal ";
      place.append(word).append(" (expecting '").append(1, expected).append("')");
      return Fail(place);
    }
    ++p_;
  }
  return true;
}

// Reads a value that fills nothing, starting with `c` at p_.
bool Reader::Skipped(char c) {
  if (c == '{' || c == '[') return Open(c == '[', nullptr, nullptr, nullptr);
  if (c == '"') return String();
  if (c == 't') return Literal("true");
  if (c == 'f') return Literal("false");
  if (c == 'n') return Literal("null");
  if (c == '-' || IsDigit(c)) return Number();
  return Fail("looking for beginning of value");
}

// Reads the value at p_ into what it fills: the top-level record, the field
// `field` of the open record, an element of the open list, or nothing.
bool Reader::Value(const FieldType* field) {
  SkipSpace();
  if (p_ == end_) return End();
  const char c = *p_;
  next_ = Next::kAfterValue;  // a container that opens says otherwise
  if (stack_.empty()) {
    if (c == '{') return Open(false, top_type_, top_record_, nullptr);
    if (c != 'n') {
      kind_ = Error("json: cannot unmarshal " + std::string(KindOf(c)) + " into value of type " +
                    std::string(top_type_->name));
    }
  } else if (field != nullptr) {
    return FieldValue(c, field);
  } else if (stack_.back().array && stack_.back().field != nullptr) {
    return ElementValue(c);
  }
  return Skipped(c);
}

// Reads the value that starts with `c` into `field` of the open record.
bool Reader::FieldValue(char c, const FieldType* field) {
  const Frame& open = stack_.back();
  void* member = field->member(open.target);
  std::string expected;
  switch (field->kind) {
    case FieldType::Kind::kText:
      if (c == '"') {
        Save(field, member);
        return Text(static_cast<std::string*>(member));
      }
      expected = "string";
      break;
    case FieldType::Kind::kBool:
      if (c == 't' || c == 'f') {
        if (!Literal(c == 't' ? "true" : "false")) return false;
        Save(field, member);
        *static_cast<bool*>(member) = c == 't';
        return true;
      }
      expected = "bool";
      break;
    case FieldType::Kind::kInt:
      if (c == '-' || IsDigit(c)) return Integer(field, member);
      expected = "int";
      break;
    case FieldType::Kind::kRecord:
      if (c == '{') {
        Save(field, member);
        return Open(false, field->element, member, field);
      }
      expected = field->element->name;
      break;
    case FieldType::Kind::kList:
      if (c == '[' || c == 'n') {
        Save(field, member);
        field->clear(member);
        if (c == '[') return Open(true, open.type, member, field);
        break;
      }
      expected = "[]";
      expected += field->element != nullptr ? field->element->name : "string";
      break;
  }
  if (c != 'n') KindError(KindOf(c), *open.type, field, expected);
  return Skipped(c);
}

// Reads the value that starts with `c` as the next element of the open list.
bool Reader::ElementValue(char c) {
  Frame& list = stack_.back();
  ++list.count;
  // A null or a wrong kind still takes a place in the list.
  void* element = list.field->append(list.target);
  const RecordType* type = list.field->element;  // null for texts
  if (type == nullptr && c == '"') return Text(static_cast<std::string*>(element));
  if (type != nullptr && c == '{') return Open(false, type, element, nullptr);
  if (c != 'n') KindError(KindOf(c), *list.type, nullptr, type != nullptr ? type->name : "string");
  return Skipped(c);
}

// Reads the number at p_ into the integer field `field`, stored at `member`:
// one without fraction or exponent that fits in 64 bits, else a kind error
// that shows it.
bool Reader::Integer(const FieldType* field, void* member) {
  const char* start = p_;
  if (!Number()) return false;
  int64_t value;
  auto [end, fault] = std::from_chars(start, p_, value);
  if (end != p_ || fault != std::errc()) {
    KindError("number " + std::string(start, p_), *stack_.back().type, field, "int");
    return true;
  }
  Save(field, member);
  *static_cast<std::optional<int64_t>*>(member) = value;
  return true;
}

// Reads one "key": value member of the open object, from the key's quote.
bool Reader::Member() {
  const RecordType* type = stack_.back().type;
  if (!String()) return false;
  SkipSpace();
  if (p_ == end_) return End();
  if (*p_ != ':') return Fail("after object key");
  ++p_;
  if (type == nullptr) return Value(nullptr);
  std::string_view key = body_;
  if (!plain_) {
    key_.clear();
    AppendUnquoted(key, &key_);
    key = key_;
  }
  return Value(FindField(*type, key));
}

Error Reader::Run() {
  if (Scan()) return std::move(kind_);
  for (size_t i = 0; i < saved_.size(); ++i) {
    const FieldType& field = top_type_->fields[i];
    if (saved_[i] != nullptr) field.put_back(field.member(top_record_), saved_[i].get());
  }
  return std::move(error_);
}

bool Reader::Scan() {
  if (!Value(nullptr)) return false;
  for (;;) {
    SkipSpace();
    if (stack_.empty()) {
      // Only white space may follow the top-level value.
      return p_ == end_ || Fail("after top-level value");
    }
    if (p_ == end_) return End();
    const Frame& frame = stack_.back();
    const char c = *p_;
    bool ok = true;
    switch (next_) {
      case Next::kAfterValue:
        if (c == (frame.array ? ']' : '}')) {
          Close();
        } else if (c != ',') {
          ok = Fail(frame.array ? "after array element" : "after object key:value pair");
        } else if (frame.array) {
          ++p_;
          ok = Value(nullptr);
        } else {
          ++p_;
          next_ = Next::kMember;
        }
        break;
      case Next::kFirstElement:
        if (c == ']') {
          Close();
        } else {
          ok = Value(nullptr);
        }
        break;
      case Next::kFirstMember:
        if (c == '}') {
          Close();
          break;
        }
        [[fallthrough]];
      case Next::kMember:
        ok = c == '"' ? Member() : Fail("looking for beginning of object key string");
        break;
    }
    if (!ok) return false;
  }
}

}  // namespace
}  // namespace internal

Error Unmarshal(std::string_view data, const RecordType& type, void* record) {
  try {
    return internal::Reader(data, &type, record).Run();
  } catch (const std::bad_alloc&) {
    return Error(ErrnoText(ENOMEM));
  }
}

}  // namespace platform::json

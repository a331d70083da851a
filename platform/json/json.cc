#include "platform/json/json.h"

#include <errno.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/json/key_match.h"
#include "platform/json/unquote.h"

namespace platform::json {
namespace internal {

std::string QuoteByte(unsigned char c) {
  static const char kHexDigits[] = "0123456789abcdef";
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

namespace {

bool IsSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsHex(unsigned char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Eight bytes at a time: a word with the high bit set in every byte that is
// `b`, or below `n` (n <= 0x80). Bits above the lowest set one may be wrong,
// which is all a scan for the first such byte needs.
constexpr uint64_t kOnes = 0x0101010101010101;
constexpr uint64_t kHighs = 0x8080808080808080;
uint64_t BytesBelow(uint64_t w, uint8_t n) { return (w - kOnes * n) & ~w & kHighs; }
uint64_t BytesEqual(uint64_t w, uint8_t b) { return BytesBelow(w ^ (kOnes * b), 1); }

// Skips the bytes from `p` on that need no look inside a string: up to the
// first quote, backslash or control byte, or near `end`, whichever comes
// first. Collects the high bits of the bytes passed in `*high`.
const char* PlainRun(const char* p, const char* end, uint64_t* high) {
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
  if constexpr (std::endian::native == std::endian::little) {
    while (end - p >= 8) {
      uint64_t w;
      memcpy(&w, p, 8);
      uint64_t special = BytesEqual(w, '"') | BytesEqual(w, '\\') | BytesBelow(w, 0x20);
      if (special != 0) {
        int bits = std::countr_zero(special) & ~7;  // the bytes before the first special one
        *high |= w & kHighs & ((uint64_t{1} << bits) - 1);
        return p + bits / 8;
      }
      *high |= w & kHighs;
      p += 8;
    }
  }
  return p;
}

// The JSON kind of the value that starts with `c`, as kind errors name it.
std::string_view KindOf(char c) {
  switch (c) {
    case '"':
      return "string";
    case '{':
      return "object";
    case '[':
      return "array";
    case 't':
    case 'f':
      return "bool";
    case 'n':
      return "null";
  }
  return "number";
}

// The one pass. Open containers sit on an explicit stack, so deep input
// cannot exhaust the call stack; each knows what it fills, if anything.
class Reader {
 public:
  Reader(std::string_view data, const RecordType* type, void* record)
      : begin_(data.data()),
        p_(data.data()),
        end_(data.data() + data.size()),
        top_type_(type),
        top_record_(record) {
    stack_.reserve(16);
  }

  // Reads the whole input, filling the record as it goes. At a syntax fault
  // it puts back what it changed and returns false, the fault in error().
  bool Run();
  Error& error() { return error_; }
  Error& kind() { return kind_; }

 private:
  // What the value about to be read goes to.
  enum class Target { kNothing, kTop, kField, kElement };
  // What the text expects next.
  enum class Next { kFirstMember, kMember, kFirstElement, kAfterValue };
  struct Frame {
    bool array;
    // An object: the record it fills; an array: the record that owns the
    // list it fills. Null when the container is skipped.
    const RecordType* type;
    void* record;
    // The list field an array fills, or the record field an object fills;
    // null for the top and for list elements.
    const FieldType* field;
    size_t count;       // an array's elements so far
    size_t reserved;    // the room made for them
    const char* begin;  // where the container starts
  };
  // What a field of the top-level record held before this read changed it.
  struct Saved {
    const FieldType* field;
    std::string text;
    bool flag;
    std::optional<int64_t> number;
    std::shared_ptr<void> taken;  // a list or record
  };

  bool Scan();
  bool Value(Target target, const FieldType* field);
  bool FieldValue(char c, const FieldType* field);
  bool ElementValue(char c);
  bool Integer(const FieldType* field);
  bool Skipped(char c);
  bool Member();
  bool Open(bool array, const RecordType* type, void* record, const FieldType* field);
  void Close();
  bool ReadText(std::string* text);
  void Save(const FieldType* field);
  void PutBack();
  bool String(size_t* begin, size_t* size, bool* escaped);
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

  const char* const begin_;
  const char* p_;
  const char* const end_;
  const RecordType* const top_type_;
  void* const top_record_;
  Next next_ = Next::kAfterValue;
  std::vector<Frame> stack_;
  std::string key_;  // a decoded object key that held escapes
  std::vector<Saved> saved_;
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

bool Reader::Open(bool array, const RecordType* type, void* record, const FieldType* field) {
  // The top-level container plus kMaxNesting levels below it.
  if (stack_.size() > static_cast<size_t>(kMaxNesting)) {
    error_ = Error("exceeded max depth");
    return false;
  }
  stack_.push_back({array, type, record, field, 0, 0, p_});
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
      list.field->reserve(list.record, room);
      list.reserved = room;
    }
  }
}

void Reader::Save(const FieldType* field) {
  if (stack_.size() != 1) return;  // records below the top are new
  for (const Saved& saved : saved_) {
    if (saved.field == field) return;
  }
  void* member = field->member(top_record_);
  Saved saved{field, {}, false, {}, nullptr};
  switch (field->kind) {
    case FieldType::Kind::kText:
      saved.text = std::move(*static_cast<std::string*>(member));
      break;
    case FieldType::Kind::kBool:
      saved.flag = *static_cast<bool*>(member);
      break;
    case FieldType::Kind::kInt:
      saved.number = *static_cast<std::optional<int64_t>*>(member);
      break;
    default:
      saved.taken = field->take(top_record_);
  }
  saved_.push_back(std::move(saved));
}

void Reader::PutBack() {
  for (Saved& saved : saved_) {
    void* member = saved.field->member(top_record_);
    switch (saved.field->kind) {
      case FieldType::Kind::kText:
        *static_cast<std::string*>(member) = std::move(saved.text);
        break;
      case FieldType::Kind::kBool:
        *static_cast<bool*>(member) = saved.flag;
        break;
      case FieldType::Kind::kInt:
        *static_cast<std::optional<int64_t>*>(member) = saved.number;
        break;
      default:
        saved.field->put_back(top_record_, saved.taken.get());
    }
  }
}

// Reads the string at p_ into `*text`.
bool Reader::ReadText(std::string* text) {
  size_t begin, size;
  bool escaped;
  if (!String(&begin, &size, &escaped)) return false;
  if (escaped) {
    text->clear();
    AppendUnquoted(std::string_view(begin_ + begin, size), text);
  } else {
    text->assign(begin_ + begin, size);
  }
  return true;
}

bool Reader::Escape() {
  ++p_;  // the backslash
  if (p_ == end_) return End();
  switch (*p_) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
      ++p_;
      return true;
    case 'u':
      ++p_;
      for (int i = 0; i < 4; ++i, ++p_) {
        if (p_ == end_) return End();
        if (!IsHex(*p_)) return Fail("in \\u hexadecimal character escape");
      }
      return true;
  }
  return Fail("in string escape code");
}

// Reads the string at p_ and gives the place of its body. Plain bodies are
// scanned a word at a time.
bool Reader::String(size_t* begin, size_t* size, bool* escaped) {
  ++p_;  // the opening quote
  const char* body = p_;
  uint64_t high = 0;  // the bytes above ASCII seen so far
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
  *begin = static_cast<size_t>(body - begin_);
  *size = static_cast<size_t>(p_ - body);
  *escaped = backslash || high != 0;
  ++p_;  // the closing quote
  next_ = Next::kAfterValue;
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
  next_ = Next::kAfterValue;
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
  next_ = Next::kAfterValue;
  return true;
}

// Reads a value that fills nothing, starting with `c` at p_.
bool Reader::Skipped(char c) {
  switch (c) {
    case '{':
      return Open(false, nullptr, nullptr, nullptr);
    case '[':
      return Open(true, nullptr, nullptr, nullptr);
    case '"': {
      size_t begin, size;
      bool escaped;
      return String(&begin, &size, &escaped);
    }
    case 't':
      return Literal("true");
    case 'f':
      return Literal("false");
    case 'n':
      return Literal("null");
  }
  if (c == '-' || IsDigit(c)) return Number();
  return Fail("looking for beginning of value");
}

// Reads the value at p_ into `target`: the top-level record, the field
// `field` of the open record, or an element of the open list.
bool Reader::Value(Target target, const FieldType* field) {
  SkipSpace();
  if (p_ == end_) return End();
  const char c = *p_;
  switch (target) {
    case Target::kNothing:
      break;
    case Target::kTop:
      if (c == '{') return Open(false, top_type_, top_record_, nullptr);
      if (c != 'n' && kind_.ok()) {
        kind_ = Error("json: cannot unmarshal " + std::string(KindOf(c)) + " into value of type " +
                      std::string(top_type_->name));
      }
      break;
    case Target::kField:
      return FieldValue(c, field);
    case Target::kElement:
      return ElementValue(c);
  }
  return Skipped(c);
}

// Reads the value that starts with `c` into `field` of the open record.
bool Reader::FieldValue(char c, const FieldType* field) {
  const Frame& open = stack_.back();
  void* member = field->member(open.record);
  std::string expected;
  switch (field->kind) {
    case FieldType::Kind::kText:
      if (c == '"') {
        Save(field);
        return ReadText(static_cast<std::string*>(member));
      }
      expected = "string";
      break;
    case FieldType::Kind::kBool:
      if (c == 't' || c == 'f') {
        if (!Literal(c == 't' ? "true" : "false")) return false;
        Save(field);
        *static_cast<bool*>(member) = c == 't';
        return true;
      }
      expected = "bool";
      break;
    case FieldType::Kind::kInt:
      if (c == '-' || IsDigit(c)) return Integer(field);
      expected = "int";
      break;
    case FieldType::Kind::kRecord:
      if (c == '{') {
        Save(field);
        return Open(false, field->element, member, field);
      }
      expected = field->element->name;
      break;
    case FieldType::Kind::kList:
    case FieldType::Kind::kTextList:
      if (c == '[' || c == 'n') {
        Save(field);
        field->clear(open.record);
        if (c == '[') return Open(true, open.type, open.record, field);
        break;
      }
      expected = "[]";
      expected += field->element != nullptr ? field->element->name : "string";
      break;
  }
  if (c != 'n' && !expected.empty()) KindError(KindOf(c), *open.type, field, expected);
  return Skipped(c);
}

// Reads the value that starts with `c` as the next element of the open list.
bool Reader::ElementValue(char c) {
  Frame& list = stack_.back();
  ++list.count;
  // A null or a wrong kind still takes a place in the list.
  void* element = list.field->append(list.record);
  if (list.field->kind == FieldType::Kind::kTextList) {
    if (c == '"') return ReadText(static_cast<std::string*>(element));
    if (c != 'n') KindError(KindOf(c), *list.type, nullptr, "string");
  } else {
    if (c == '{') return Open(false, list.field->element, element, nullptr);
    if (c != 'n') KindError(KindOf(c), *list.type, nullptr, list.field->element->name);
  }
  return Skipped(c);
}

// Reads the number at p_ into the integer field `field` of the open record:
// one without fraction or exponent that fits in 64 bits, else a kind error
// that shows it.
bool Reader::Integer(const FieldType* field) {
  const char* start = p_;
  if (!Number()) return false;
  std::string_view digits(start, static_cast<size_t>(p_ - start));
  const bool negative = digits[0] == '-';
  if (negative) digits.remove_prefix(1);
  // Counted below zero, where there is room for the most negative value.
  int64_t value = 0;
  bool fits = digits.find_first_not_of("0123456789") == std::string_view::npos;
  for (size_t i = 0; fits && i < digits.size(); ++i) {
    int digit = digits[i] - '0';
    fits = value >= (INT64_MIN + digit) / 10;
    if (fits) value = value * 10 - digit;
  }
  if (fits && !negative) {
    fits = value != INT64_MIN;
    if (fits) value = -value;
  }
  const Frame& open = stack_.back();
  if (!fits) {
    KindError("number " + std::string(start, static_cast<size_t>(p_ - start)), *open.type, field,
              "int");
    return true;
  }
  Save(field);
  *static_cast<std::optional<int64_t>*>(field->member(open.record)) = value;
  return true;
}

// Reads one "key": value member of the open object, from the key's quote.
bool Reader::Member() {
  const RecordType* type = stack_.back().type;
  size_t begin, size;
  bool escaped;
  if (!String(&begin, &size, &escaped)) return false;
  SkipSpace();
  if (p_ == end_) return End();
  if (*p_ != ':') return Fail("after object key");
  ++p_;
  if (type == nullptr) return Value(Target::kNothing, nullptr);
  std::string_view key(begin_ + begin, size);
  if (escaped) {
    key_.clear();
    AppendUnquoted(key, &key_);
    key = key_;
  }
  const FieldType* field = FindField(*type, key);
  if (field == nullptr) return Value(Target::kNothing, nullptr);
  return Value(Target::kField, field);
}

bool Reader::Run() {
  // Room for saving every top-level field up front, so saving one never
  // fails halfway, with its old value moved out and lost.
  saved_.reserve(top_type_->fields.size());
  if (Scan()) return true;
  PutBack();
  return false;
}

bool Reader::Scan() {
  if (!Value(Target::kTop, nullptr)) return false;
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
        } else {
          ++p_;
          if (frame.array) {
            ok = Value(frame.field != nullptr ? Target::kElement : Target::kNothing, nullptr);
          } else {
            next_ = Next::kMember;
          }
        }
        break;
      case Next::kFirstElement:
        if (c == ']') {
          Close();
        } else {
          ok = Value(frame.field != nullptr ? Target::kElement : Target::kNothing, nullptr);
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
    internal::Reader reader(data, &type, record);
    if (!reader.Run()) return std::move(reader.error());
    return std::move(reader.kind());
  } catch (const std::bad_alloc&) {
    return Error(ErrnoText(ENOMEM));
  }
}

}  // namespace platform::json

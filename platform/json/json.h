#ifndef PLATFORM_JSON_JSON_H_
#define PLATFORM_JSON_JSON_H_

#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/base/error.h"

namespace platform::json {

struct RecordType;

// How one JSON key of a record maps onto one of its fields. Built with the
// ...Field functions below.
struct FieldType {
  // What the field holds, and so which JSON value fills it: a string
  // (std::string), true or false (bool), an integer (std::optional<int64_t>,
  // empty until one is read), an object (a record), an array of objects
  // (std::vector of records) or an array of strings (std::vector<std::string>,
  // a list without element type).
  enum class Kind { kText, kBool, kInt, kRecord, kList };
  std::string_view key;  // the JSON key, ASCII only
  Kind kind = Kind::kText;
  // The field's storage inside a record.
  void* (*member)(void* record) = nullptr;
  // A record field: its type; a list of records: the element type.
  const RecordType* element = nullptr;
  // Lists, given the list: a way to empty it, to make room for a number of
  // elements (a hint that may do nothing) and to append a fresh empty
  // element and get at it.
  void (*clear)(void* list) = nullptr;
  void (*reserve)(void* list, size_t count) = nullptr;
  void* (*append)(void* list) = nullptr;
  // Given the field's storage: a copy of what it holds, and a way to put
  // that back, so a read that fails can leave the record as it was.
  std::shared_ptr<void> (*take)(void* member) = nullptr;
  void (*put_back)(void* member, void* taken) = nullptr;
};

// The JSON shape of one record type: its name, as kind errors show it, and
// its fields.
struct RecordType {
  std::string_view name;
  std::vector<FieldType> fields;
};

// How deep containers may nest below the top-level value.
inline constexpr int kMaxNesting = 10000;

// Decodes `data` into `*record`, described by `type`, in one pass over the
// bytes.
//  - The whole input must be one well-formed JSON value; a syntax error
//    ("unexpected end of JSON input", "invalid character ...", "exceeded max
//    depth") leaves the record as it was: fields are filled as the text is
//    read, and what was changed is put back when a fault turns up.
//  - Keys match a field exactly, then under simple case folding; unknown keys
//    are skipped with their values.
//  - null leaves a text, boolean, integer or record field unchanged, empties
//    a list, and as a list element gives an empty element; a top-level null
//    leaves the record unchanged. An object read into a record field fills
//    it in place, the fields it names only.
//  - An integer field takes a number without fraction or exponent that fits
//    in 64 bits.
//  - The first value of a wrong kind gives "json: cannot unmarshal <kind> into
//    field <Record>.<dotted.key.path> of type <type>", where <Record> is the
//    innermost record and the path runs from the top; a number an integer
//    field cannot take shows as "number <its text>".
//  - Invalid UTF-8 bytes and unpaired surrogate escapes become U+FFFD.
//  - Running out of memory gives "cannot allocate memory"; the record may
//    then be partly filled.
Error Unmarshal(std::string_view data, const RecordType& type, void* record);

namespace internal {

template <class T>
struct MemberOf;
template <class R, class M>
struct MemberOf<M R::*> {
  using Record = R;
  using Type = M;
};

// A field of kind `kind` whose storage is `member`, typed as M; `element`
// as in FieldType.
template <auto member, FieldType::Kind kind, class M>
FieldType Plain(std::string_view key, const RecordType* element = nullptr) {
  using R = typename MemberOf<decltype(member)>::Record;
  static_assert(std::is_same_v<typename MemberOf<decltype(member)>::Type, M>);
  FieldType f;
  f.key = key;
  f.kind = kind;
  f.member = [](void* record) -> void* { return &(static_cast<R*>(record)->*member); };
  f.element = element;
  f.take = [](void* m) -> std::shared_ptr<void> {
    return std::make_shared<M>(*static_cast<M*>(m));
  };
  f.put_back = [](void* m, void* taken) {
    *static_cast<M*>(m) = std::move(*static_cast<M*>(taken));
  };
  return f;
}

template <auto member>
FieldType List(std::string_view key, const RecordType* element) {
  using L = typename MemberOf<decltype(member)>::Type;
  FieldType f = Plain<member, FieldType::Kind::kList, L>(key, element);
  f.clear = [](void* list) { static_cast<L*>(list)->clear(); };
  f.reserve = [](void* list, size_t count) {
    try {
      static_cast<L*>(list)->reserve(count);
    } catch (const std::bad_alloc&) {  // only a hint: the list grows as needed
    } catch (const std::length_error&) {
    }
  };
  f.append = [](void* list) -> void* { return &static_cast<L*>(list)->emplace_back(); };
  return f;
}

// The offending byte as syntax errors show it, quotes included: 'a', '\'',
// '"', '\n', '\x01', '\u0080', 'é'. Declared here for its tests, as are the
// two below.
std::string QuoteByte(unsigned char c);

// Appends the text of a JSON string to `out`. `body` is what stands between
// the quotes of a string that has passed the syntax check. Escapes are
// decoded, \u escapes written as UTF-8 with surrogate pairs combined; an
// unpaired surrogate escape and every byte that is not part of valid UTF-8
// become U+FFFD, so `out` is always valid UTF-8.
void AppendUnquoted(std::string_view body, std::string* out);

// The field of `type` that the decoded object key `key` (valid UTF-8) falls
// on: the first whose JSON key equals it byte for byte, else the first that
// equals it under simple case folding; nullptr when none does.
const FieldType* FindField(const RecordType& type, std::string_view key);

// Whether `key` equals the ASCII text `ascii` under simple case folding.
bool FoldEqual(std::string_view key, std::string_view ascii);

}  // namespace internal

// A field `member` of record R under JSON key `key`: a std::string, a bool,
// or a std::optional<int64_t>.
template <auto member>
FieldType TextField(std::string_view key) {
  return internal::Plain<member, FieldType::Kind::kText, std::string>(key);
}

template <auto member>
FieldType BoolField(std::string_view key) {
  return internal::Plain<member, FieldType::Kind::kBool, bool>(key);
}

template <auto member>
FieldType IntField(std::string_view key) {
  return internal::Plain<member, FieldType::Kind::kInt, std::optional<int64_t>>(key);
}

// A record field `member` of record R, described by `type`.
template <auto member>
FieldType RecordField(std::string_view key, const RecordType& type) {
  using M = typename internal::MemberOf<decltype(member)>::Type;
  return internal::Plain<member, FieldType::Kind::kRecord, M>(key, &type);
}

// A list field `member` (a std::vector<E>) of record R whose elements are
// described by `element`.
template <auto member>
FieldType ListField(std::string_view key, const RecordType& element) {
  return internal::List<member>(key, &element);
}

// A list field `member` (a std::vector<std::string>) of record R.
template <auto member>
FieldType TextListField(std::string_view key) {
  static_assert(std::is_same_v<typename internal::MemberOf<decltype(member)>::Type,
                               std::vector<std::string>>);
  return internal::List<member>(key, nullptr);
}

}  // namespace platform::json

#endif  // PLATFORM_JSON_JSON_H_

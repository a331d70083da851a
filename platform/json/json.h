#ifndef PLATFORM_JSON_JSON_H_
#define PLATFORM_JSON_JSON_H_

#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace platform::json {

struct RecordType;

// How one JSON key of a record maps onto one of its fields: either a text
// field or a list of records. Built with TextField and ListField below.
struct FieldType {
  std::string_view key;  // the JSON key, ASCII only
  // Text field: the field's storage inside a record.
  std::string* (*text)(void* record) = nullptr;
  // List field: the element type, a way to empty the list, to make room for
  // a number of elements (a hint that may do nothing), to append a fresh
  // empty element and get at it, and to move the list out and back in, so a
  // read that fails can leave the record as it was.
  const RecordType* element = nullptr;
  void (*clear)(void* record) = nullptr;
  void (*reserve)(void* record, size_t count) = nullptr;
  void* (*append)(void* record) = nullptr;
  std::shared_ptr<void> (*take)(void* record) = nullptr;
  void (*put_back)(void* record, void* taken) = nullptr;
};

// The JSON shape of one record type: its name, as kind errors show it, and
// its fields.
struct RecordType {
  std::string_view name;
  std::vector<FieldType> fields;
};

// Decodes `data` into `*record`, described by `type`, in one pass over the
// bytes.
//  - The whole input must be one well-formed JSON value; a syntax error
//    ("unexpected end of JSON input", "invalid character ...", "exceeded max
//    depth") leaves the record as it was: fields are filled as the text is
//    read, and what was changed is put back when a fault turns up.
//  - Keys match a field exactly, then under simple case folding; unknown keys
//    are skipped with their values.
//  - null leaves a text field unchanged, empties a list, and as a list element
//    gives an empty record; a top-level null leaves the record unchanged.
//  - The first value of a wrong kind gives "json: cannot unmarshal <kind> into
//    field <Record>.<dotted.key.path> of type <type>".
//  - Invalid UTF-8 bytes and unpaired surrogate escapes become U+FFFD.
//  - Running out of memory gives "cannot allocate memory"; the record may
//    then be partly filled.
Error Unmarshal(std::string_view data, const RecordType& type, void* record);

template <class R>
Error Unmarshal(std::string_view data, const RecordType& type, R* record) {
  return Unmarshal(data, type, static_cast<void*>(record));
}

// A text field `member` of record R under JSON key `key`.
template <auto member>
FieldType TextField(std::string_view key);

// A list field `member` (a std::vector<E>) of record R whose elements are
// described by `element`.
template <auto member>
FieldType ListField(std::string_view key, const RecordType& element);

// ---- implementation of the templates ----

namespace internal {
template <class T>
struct MemberOf;
template <class R, class M>
struct MemberOf<M R::*> {
  using Record = R;
  using Type = M;
};
}  // namespace internal

template <auto member>
FieldType TextField(std::string_view key) {
  using R = typename internal::MemberOf<decltype(member)>::Record;
  FieldType f;
  f.key = key;
  f.text = [](void* record) -> std::string* { return &(static_cast<R*>(record)->*member); };
  return f;
}

template <auto member>
FieldType ListField(std::string_view key, const RecordType& element) {
  using R = typename internal::MemberOf<decltype(member)>::Record;
  FieldType f;
  f.key = key;
  f.element = &element;
  f.clear = [](void* record) { (static_cast<R*>(record)->*member).clear(); };
  f.reserve = [](void* record, size_t count) {
    try {
      (static_cast<R*>(record)->*member).reserve(count);
    } catch (const std::bad_alloc&) {  // only a hint: the list grows as needed
    } catch (const std::length_error&) {
    }
  };
  f.append = [](void* record) -> void* {
    auto& list = static_cast<R*>(record)->*member;
    list.emplace_back();
    return &list.back();
  };
  using List = typename internal::MemberOf<decltype(member)>::Type;
  f.take = [](void* record) -> std::shared_ptr<void> {
    return std::make_shared<List>(std::move(static_cast<R*>(record)->*member));
  };
  f.put_back = [](void* record, void* taken) {
    static_cast<R*>(record)->*member = std::move(*static_cast<List*>(taken));
  };
  return f;
}

}  // namespace platform::json

#endif  // PLATFORM_JSON_JSON_H_

#include "platform/json/json.h"

#include <vector>

#include "platform/json/key_match.h"
#include "platform/json/syntax.h"
#include "platform/json/unquote.h"

namespace platform::json {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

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

// Fills records from a document that has passed the syntax check, so it can
// read without testing for malformed input. Works with an explicit stack.
class Decoder {
 public:
  explicit Decoder(std::string_view data) : data_(data) {}

  Error Decode(const RecordType& type, void* record);

 private:
  // An open object being read into `record`, or, when `list` is set, an
  // open array being read into that list field of `record`.
  struct Frame {
    const RecordType* type;
    void* record;
    const FieldType* list;
    size_t path_size;  // the length of path_ to go back to on leaving
  };

  // Skips white space and returns the byte after it.
  char Peek();
  void ReadField(const Frame& frame);
  void ReadElement(const Frame& frame);
  // Reads the string at pos_ into `out`.
  void ReadString(std::string* out);
  size_t StringEnd(size_t open) const;
  void SkipValue();
  void KindError(char found, const RecordType& type, std::string_view expected);

  std::string_view data_;
  size_t pos_ = 0;
  std::vector<Frame> frames_;
  std::vector<std::string_view> path_;  // JSON keys from the top-level record
  std::string key_;
  Error error_;
};

char Decoder::Peek() {
  while (pos_ < data_.size() && IsSpace(data_[pos_])) ++pos_;
  return pos_ < data_.size() ? data_[pos_] : '\0';
}

// The position of the closing quote of the string opened at `open`.
size_t Decoder::StringEnd(size_t open) const {
  size_t i = open + 1;
  for (;;) {
    i = data_.find_first_of("\"\\", i);
    if (data_[i] == '"') return i;
    i += 2;
  }
}

void Decoder::ReadString(std::string* out) {
  size_t end = StringEnd(pos_);
  internal::AppendUnquoted(data_.substr(pos_ + 1, end - pos_ - 1), out);
  pos_ = end + 1;
}

void Decoder::SkipValue() {
  int depth = 0;
  do {
    char c = Peek();
    if (c == '"') {
      pos_ = StringEnd(pos_) + 1;
    } else if (c == '{' || c == '[') {
      ++depth;
      ++pos_;
    } else if (c == '}' || c == ']') {
      --depth;
      ++pos_;
    } else if (c == ',' || c == ':') {
      ++pos_;
    } else {  // a number or a literal runs up to the next delimiter
      while (pos_ < data_.size() && !IsSpace(data_[pos_]) && data_[pos_] != ',' &&
             data_[pos_] != '}' && data_[pos_] != ']') {
        ++pos_;
      }
    }
  } while (depth > 0);
}

void Decoder::KindError(char found, const RecordType& type, std::string_view expected) {
  if (!error_.ok()) return;  // the first one met is reported
  std::string text = "json: cannot unmarshal ";
  text += KindOf(found);
  text += " into field ";
  text += type.name;
  for (size_t i = 0; i < path_.size(); ++i) {
    text += ".";
    text += path_[i];
  }
  text += " of type ";
  text += expected;
  error_ = Error(std::move(text));
}

void Decoder::ReadField(const Frame& frame) {
  key_.clear();
  ReadString(&key_);
  Peek();
  ++pos_;  // ':'
  const FieldType* field = internal::FindField(*frame.type, key_);
  if (field == nullptr) {
    SkipValue();
    return;
  }
  char c = Peek();
  path_.push_back(field->key);
  if (field->text != nullptr) {
    if (c == '"') {
      std::string* text = field->text(frame.record);
      text->clear();
      ReadString(text);
    } else {
      if (c != 'n') KindError(c, *frame.type, "string");
      SkipValue();
    }
    path_.pop_back();
    return;
  }
  if (c == '[') {
    field->clear(frame.record);
    ++pos_;
    frames_.push_back({frame.type, frame.record, field, path_.size() - 1});
    return;  // the key stays on the path while the list is open
  }
  if (c == 'n') {
    field->clear(frame.record);
  } else {
    KindError(c, *frame.type, "[]" + std::string(field->element->name));
  }
  SkipValue();
  path_.pop_back();
}

void Decoder::ReadElement(const Frame& frame) {
  char c = Peek();
  void* element = frame.list->append(frame.record);
  if (c == '{') {
    ++pos_;
    frames_.push_back({frame.list->element, element, nullptr, path_.size()});
    return;
  }
  if (c != 'n') KindError(c, *frame.type, frame.list->element->name);
  SkipValue();
}

Error Decoder::Decode(const RecordType& type, void* record) {
  char c = Peek();
  if (c == 'n') return Error();
  if (c != '{') {
    return Error("json: cannot unmarshal " + std::string(KindOf(c)) + " into value of type " +
                 std::string(type.name));
  }
  ++pos_;
  frames_.push_back({&type, record, nullptr, 0});
  while (!frames_.empty()) {
    Frame frame = frames_.back();
    c = Peek();
    if (c == ',') {
      ++pos_;
      c = Peek();
    }
    if (c == '}' || c == ']') {
      ++pos_;
      path_.resize(frame.path_size);
      frames_.pop_back();
    } else if (frame.list == nullptr) {
      ReadField(frame);
    } else {
      ReadElement(frame);
    }
  }
  return error_;
}

}  // namespace

Error Unmarshal(std::string_view data, const RecordType& type, void* record) {
  Error syntax = internal::CheckSyntax(data);
  if (!syntax.ok()) return syntax;
  Decoder decoder(data);
  return decoder.Decode(type, record);
}

}  // namespace platform::json

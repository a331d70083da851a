// Allocation failure inside the reader: every allocation that Unmarshal
// makes is failed in turn, and each must give "cannot allocate memory" (or
// no change at all) instead of an escaping std::bad_alloc.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/json.h"

namespace {

// Counts down allocations; the one that reaches zero fails. Negative: off.
long countdown = -1;
bool failed = false;

}  // namespace

// These replace the global operators in pairs of malloc and free; GCC 12,
// seeing a free of what it takes for the built-in new once both are inlined,
// warns of a mismatch that is none.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t size) {
  if (countdown >= 0 && countdown-- == 0) {
    failed = true;
    throw std::bad_alloc();
  }
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace platform::json {
namespace {

// A record that nests in itself, so lists of records hold lists again, and
// holds a record of the other field kinds.
struct Flags {
  bool On = false;
  std::optional<int64_t> Count;
  std::vector<std::string> Names;
};
struct Node {
  std::string Name;
  std::vector<Node> Children;
  Flags Opts;
};

const RecordType& NodeType() {
  static RecordType type{"Node", {}};
  if (type.fields.empty()) {
    static const RecordType flags{"Flags",
                                  {BoolField<&Flags::On>("on"), IntField<&Flags::Count>("count"),
                                   TextListField<&Flags::Names>("names")}};
    type.fields = {TextField<&Node::Name>("name"), ListField<&Node::Children>("children", type),
                   RecordField<&Node::Opts>("opts", flags)};
  }
  return type;
}

TEST(UnmarshalAllocationTest, EveryFailedAllocationIsAnError) {
  const std::string long_text(100, 'v');
  struct Case {
    std::string input;
    std::string error;  // the result when no allocation fails
  } cases[] = {
      {"{\"name\":\"" + long_text +
           "\",\"children\":[{\"name\":\"k\\u00e9y\",\"children\":[{"
           "\"NAME\":\"" +
           long_text + "\"}]},null]}",
       ""},
      {"{\"children\":[{\"name\":1},[]],\"name\":{}}",
       "json: cannot unmarshal number into field Node.children.name of type string"},
      {"{\"name\":\"" + long_text + "\",\"children\":[{\"name\":x}]}",
       "invalid character 'x' looking for beginning of value"},
      {"[" + std::string(20000, '[') + "]", "exceeded max depth"},
      {"{\"opts\":{\"on\":true,\"count\":7,\"names\":[\"" + long_text +
           "\",null,\"b\"]},"
           "\"children\":[{\"opts\":{\"names\":[\"" +
           long_text + "\"]}}]}",
       ""},
      {"{\"opts\":{\"names\":[\"" + long_text + "\"]},\"opts\":{\"count\":1.5},\"name\":\"" +
           long_text + "\",",
       "unexpected end of JSON input"},
  };
  const RecordType& type = NodeType();  // built before allocations fail
  for (const Case& c : cases) {
    int failures = 0;
    for (long n = 0;; ++n) {
      Node p;
      failed = false;
      countdown = n;
      Error err = Unmarshal(c.input, type, &p);
      countdown = -1;
      if (!failed) {
        EXPECT_EQ(err.text(), c.error) << c.input.substr(0, 60);
        break;
      }
      // Making room for a list's elements ahead is only a hint; when that
      // fails, the list grows as needed and the result stays the same.
      if (err.text() == c.error) continue;
      ++failures;
      EXPECT_EQ(err.text(), "cannot allocate memory")
          << c.input.substr(0, 60) << ", allocation " << n;
    }
    EXPECT_GE(failures, 3) << c.input.substr(0, 60);
  }
}

}  // namespace
}  // namespace platform::json

// Feeds arbitrary bytes to the reader: it must never crash, hang or leak,
// and a syntax verdict must not depend on the record being filled.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.h"
#include "platform/json/testing/check_syntax.h"

namespace {

struct Flags {
  bool b = false;
  std::optional<int64_t> n;
  std::vector<std::string> names;
};

struct Item {
  std::string a;
  std::vector<Item> items;
  Flags flags;
};

const platform::json::RecordType& ItemType() {
  using namespace platform::json;
  static const RecordType flags{
      "Flags",
      {BoolField<&Flags::b>("b"), IntField<&Flags::n>("n"), TextListField<&Flags::names>("names")}};
  static RecordType type{"Item", {}};
  if (type.fields.empty()) {
    type.fields = {TextField<&Item::a>("a"), ListField<&Item::items>("items", type),
                   RecordField<&Item::flags>("flags", flags)};
  }
  return type;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  Item item;
  platform::Error err = platform::json::Unmarshal(input, ItemType(), &item);
  platform::Error syntax = platform::json::internal::CheckSyntax(input);
  if (!syntax.ok() && err.text() != syntax.text()) __builtin_trap();
  return 0;
}

// Feeds arbitrary bytes to the reader: it must never crash, hang or leak,
// and a syntax verdict must not depend on the record being filled.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.h"
#include "platform/json/syntax.h"

namespace {

struct Item {
  std::string a;
  std::vector<Item> items;
};

const platform::json::RecordType& ItemType() {
  using platform::json::ListField;
  using platform::json::TextField;
  static platform::json::RecordType type{"Item", {}};
  if (type.fields.empty()) {
    type.fields = {TextField<&Item::a>("a"), ListField<&Item::items>("items", type)};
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

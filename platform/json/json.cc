#include "platform/json/json.h"

#include <errno.h>

#include <algorithm>
#include <new>

#include "platform/json/fill_plan.h"
#include "platform/json/reader.h"

namespace platform::json {

Error Unmarshal(std::string_view data, const RecordType& type, void* record) {
  try {
    internal::FillPlan plan;
    // About one step for every 20 bytes of typical parameters; more grow.
    plan.Reserve(std::min<size_t>(data.size() / 20, size_t{1} << 20));
    Error kind;
    Error syntax = internal::Read(data, &type, &plan, &kind);
    if (!syntax.ok()) return syntax;
    plan.Apply(data, record);
    return kind;
  } catch (const std::bad_alloc&) {
    return Error(ErrnoText(ENOMEM));
  }
}

}  // namespace platform::json

#include "platform/json/fill_plan.h"

#include "platform/json/unquote.h"

namespace platform::json::internal {

void FillPlan::Apply(std::string_view data, void* record) const {
  // The open records and lists, innermost last: a list is its owning record
  // together with the list field.
  struct Open {
    void* record;
    const FieldType* list;
  };
  std::vector<Open> open{{record, nullptr}};
  for (const Step& step : steps_) {
    const Open top = open.back();
    switch (step.op) {
      case Op::kText:
        step.field->text(top.record)->assign(data.data() + step.begin, step.size);
        break;
      case Op::kEscapedText: {
        std::string* text = step.field->text(top.record);
        text->clear();
        AppendUnquoted(data.substr(step.begin, step.size), text);
        break;
      }
      case Op::kList:
        step.field->clear(top.record);
        step.field->reserve(top.record, step.size);
        open.push_back({top.record, step.field});
        break;
      case Op::kNullList:
        step.field->clear(top.record);
        break;
      case Op::kElement:
        open.push_back({top.list->append(top.record), nullptr});
        break;
      case Op::kEmptyElement:
        top.list->append(top.record);
        break;
      case Op::kEnd:
        open.pop_back();
        break;
    }
  }
}

}  // namespace platform::json::internal

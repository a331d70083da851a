#ifndef PLATFORM_JSON_FILL_PLAN_H_
#define PLATFORM_JSON_FILL_PLAN_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/json/json.h"

namespace platform::json::internal {

// The fills that one read of a JSON text calls for, in document order. The
// reader records them while it checks the syntax, and they are carried out
// only once the whole text has proved well-formed, so a syntax error leaves
// the records untouched. Texts are kept as places in the input, which must
// outlive the plan.
class FillPlan {
 public:
  // Set text field `field` of the open record to the string body at
  // [begin, begin + size) of the input; `escaped` when it holds escapes or
  // bytes above ASCII and so needs decoding.
  void Text(const FieldType* field, size_t begin, size_t size, bool escaped) {
    steps_.push_back({field, begin, size, escaped ? Op::kEscapedText : Op::kText});
  }
  // Empty list field `field` of the open record and open it for elements;
  // returns a handle for SetCount.
  size_t OpenList(const FieldType* field) {
    steps_.push_back({field, 0, 0, Op::kList});
    return steps_.size() - 1;
  }
  // How many elements the list opened as `handle` receives, to make room
  // for them at once.
  void SetCount(size_t handle, size_t count) { steps_[handle].size = count; }
  // Empty list field `field` of the open record (a null list).
  void NullList(const FieldType* field) { steps_.push_back({field, 0, 0, Op::kNullList}); }
  // Append an element to the open list and open it as the record filled next.
  void OpenElement() { steps_.push_back({nullptr, 0, 0, Op::kElement}); }
  // Append an element that stays empty (a null or a wrong kind).
  void EmptyElement() { steps_.push_back({nullptr, 0, 0, Op::kEmptyElement}); }
  // Close the open list or element.
  void Close() { steps_.push_back({nullptr, 0, 0, Op::kEnd}); }

  // Carries the plan out on `record`, the top-level record; `data` is the
  // input the plan was made from.
  void Apply(std::string_view data, void* record) const;

  void Reserve(size_t steps) { steps_.reserve(steps); }

 private:
  enum class Op : uint8_t { kText, kEscapedText, kList, kNullList, kElement, kEmptyElement, kEnd };
  struct Step {
    const FieldType* field;
    size_t begin;
    size_t size;  // a text's length, or a list's element count
    Op op;
  };

  std::vector<Step> steps_;
};

}  // namespace platform::json::internal

#endif  // PLATFORM_JSON_FILL_PLAN_H_

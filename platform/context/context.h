#ifndef PLATFORM_CONTEXT_CONTEXT_H_
#define PLATFORM_CONTEXT_CONTEXT_H_

#include <chrono>
#include <functional>
#include <memory>
#include <utility>

#include "platform/base/error.h"

namespace platform {

namespace internal {
struct ContextState;
}  // namespace internal

// The time limit of one piece of work: an optional deadline and a cancel,
// whichever comes first ends it for good. Copies share one state; the
// default value is the root context, which nothing ends. For one thread:
// the program has no other.
class Context {
 public:
  using Clock = std::chrono::steady_clock;

  Context() = default;
  // What WithTimeout and WithCancel make; the state is opaque elsewhere.
  explicit Context(std::shared_ptr<internal::ContextState> state) : state_(std::move(state)) {}
  static Context Background() { return Context(); }

  // False only for the root context.
  bool CanBeDone() const { return state_ != nullptr; }

  // Ok while not done; afterwards, for good, "context deadline exceeded" or
  // "context canceled", whichever came first.
  Error Err() const;

  // A descriptor for poll() that turns readable once the context is done,
  // by its deadline too (a timer on the monotonic clock); -1 for the root,
  // and for a context whose timer could not be made.
  int DoneFd() const;

 private:
  std::shared_ptr<internal::ContextState> state_;
};

// Ends its context with "context canceled" unless it is already done (or its
// deadline has passed, unobserved). Calling it again does nothing.
using CancelFunc = std::function<void()>;

// A context derived from the root that is done `timeout` from now or when
// cancelled. Its timer goes with the last copy of the context and its cancel.
std::pair<Context, CancelFunc> WithTimeout(std::chrono::nanoseconds timeout);

// A context derived from the root that only a cancel ends.
std::pair<Context, CancelFunc> WithCancel();

// Test seam: the clock that deadlines are set from (null: the monotonic
// clock). The timer still fires when the monotonic clock reaches the
// deadline, so a clock set back moves the end closer.
void SetClockForTest(Context::Clock::time_point (*now)());

}  // namespace platform

#endif  // PLATFORM_CONTEXT_CONTEXT_H_

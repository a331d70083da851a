#ifndef PLATFORM_CONTEXT_CONTEXT_H_
#define PLATFORM_CONTEXT_CONTEXT_H_

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "platform/base/error.h"

namespace platform {

namespace internal {
struct ContextState;
}  // namespace internal

// A cancellation handle shared by a caller and the work it starts. It may
// carry a deadline and becomes done once: at the deadline or when cancelled.
//
// Copies share one state. The default-constructed value is the root context,
// which has no deadline and is never done. Thread-safe.
class Context {
 public:
  using Clock = std::chrono::steady_clock;

  Context() = default;

  // The root context: no deadline, never done.
  static Context Background() { return Context(); }

  // False only for the root context, which nothing can end.
  bool CanBeDone() const { return state_ != nullptr; }

  // The deadline, also one inherited from a parent; none for the root.
  std::optional<Clock::time_point> Deadline() const;

  // Ok while the context is not done; afterwards, for good, "context deadline
  // exceeded" or "context canceled", whichever came first.
  Error Err() const;
  bool Done() const { return !Err().ok(); }

  // A descriptor for poll() that turns readable once the context is done;
  // -1 for the root. Passing the deadline alone does not make it readable
  // until someone looks: waiters add PollTimeout() to their poll call.
  int DoneFd() const;

  // Milliseconds to the deadline, rounded up, as a poll() time-out: -1 when
  // there is no deadline, 0 once it has passed.
  int PollTimeout() const;

 private:
  friend std::pair<Context, std::function<void()>> WithCancel(const Context&);
  friend std::pair<Context, std::function<void()>> WithDeadline(const Context&, Clock::time_point);
  explicit Context(std::shared_ptr<internal::ContextState> state) : state_(std::move(state)) {}

  std::shared_ptr<internal::ContextState> state_;
};

// Ends the context it was made with (and every context derived from that one)
// with "context canceled". Calling it again, or after the deadline, does nothing.
using CancelFunc = std::function<void()>;

// A context that is done when `parent` is done or when the returned function
// is called. The caller must call the function on every way out.
std::pair<Context, CancelFunc> WithCancel(const Context& parent);

// Like WithCancel, and also done at `deadline` (or the parent's, if earlier).
std::pair<Context, CancelFunc> WithDeadline(const Context& parent,
                                            Context::Clock::time_point deadline);

// WithDeadline at `timeout` from now.
std::pair<Context, CancelFunc> WithTimeout(const Context& parent, std::chrono::nanoseconds timeout);

}  // namespace platform

#endif  // PLATFORM_CONTEXT_CONTEXT_H_

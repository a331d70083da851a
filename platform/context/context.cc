#include "platform/context/context.h"

#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>

#include "platform/base/fd.h"

namespace platform {

// What the copies of one context share. Without a timerfd (none could be
// made) the calls on `fd` fail with EBADF and change nothing.
struct internal::ContextState {
  const Context::Clock::time_point deadline;  // max() for none
  const char* reason = nullptr;               // set once done; the first stays
  const Fd fd{timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK)};
};

namespace {

using internal::ContextState;

Context::Clock::time_point (*clockNow)() = &Context::Clock::now;

// Sets the timer to fire at `when` on CLOCK_MONOTONIC, which steady_clock
// reads; a time already past fires at once, max() never.
void Arm(int fd, Context::Clock::time_point when) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  if (ns <= 0) ns = 1;  // zero would disarm the timer
  struct itimerspec deadline = {};
  deadline.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
  deadline.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
  timerfd_settime(fd, TFD_TIMER_ABSTIME, &deadline, nullptr);
}

// Ends the context unless it is done already: by its deadline once that has
// passed (by the clock, or by the timer: a seam's clock may lag it), even if
// unobserved so far; else for `otherwise`, null when only looking. Once done,
// the timer fires at once, keeping DoneFd readable. Returns the reason.
const char* Settle(ContextState& state, const char* otherwise) {
  if (state.reason != nullptr) return state.reason;
  uint64_t expirations = 0;
  const bool passed =
      clockNow() >= state.deadline || read(state.fd.get(), &expirations, sizeof expirations) > 0;
  state.reason = passed ? "context deadline exceeded" : otherwise;
  if (state.reason != nullptr) Arm(state.fd.get(), Context::Clock::time_point::min());
  return state.reason;
}

std::pair<Context, CancelFunc> Make(Context::Clock::time_point deadline) {
  auto state = std::make_shared<ContextState>(deadline);
  Arm(state->fd.get(), deadline);
  return {Context(state), [state] { Settle(*state, "context canceled"); }};
}

}  // namespace

Error Context::Err() const {
  const char* reason = state_ ? Settle(*state_, nullptr) : nullptr;
  return reason != nullptr ? Error(reason) : Error();
}

int Context::DoneFd() const { return state_ ? state_->fd.get() : -1; }

std::pair<Context, CancelFunc> WithTimeout(std::chrono::nanoseconds timeout) {
  return Make(clockNow() + std::chrono::duration_cast<Context::Clock::duration>(timeout));
}

std::pair<Context, CancelFunc> WithCancel() { return Make(Context::Clock::time_point::max()); }

void SetClockForTest(Context::Clock::time_point (*now)()) {
  clockNow = now != nullptr ? now : &Context::Clock::now;
}

}  // namespace platform

#include "platform/context/context.h"

#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/base/fd.h"

namespace platform {

namespace {

Context::Clock::time_point (*clockNow)() = &Context::Clock::now;

constexpr char kCanceled[] = "context canceled";
constexpr char kDeadlineExceeded[] = "context deadline exceeded";

// Sets the timer to fire at `when` on CLOCK_MONOTONIC, which steady_clock
// reads; a time already past fires at once.
void Arm(int fd, Context::Clock::time_point when) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  if (ns <= 0) ns = 1;  // zero would disarm the timer
  struct itimerspec deadline = {};
  deadline.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
  deadline.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
  timerfd_settime(fd, TFD_TIMER_ABSTIME, &deadline, nullptr);
}

}  // namespace

namespace internal {

// What the copies of one context share.
struct ContextState {
  std::mutex mu;
  std::optional<Context::Clock::time_point> deadline;  // fixed at creation
  bool done = false;
  bool deadline_exceeded = false;  // the reason, once done
  Fd fd;                           // timerfd, or none if none could be made

  // Latches the end; the first reason stays. Call with `mu` held.
  void FinishLocked(bool by_deadline) {
    if (done) return;
    done = true;
    deadline_exceeded = by_deadline;
    if (fd.valid()) Arm(fd.get(), Context::Clock::time_point::min());
  }
  // By the clock, or by the timer: a seam's clock may lag the timer.
  bool DeadlinePassedLocked() const {
    if (!deadline) return false;
    if (clockNow() >= *deadline) return true;
    uint64_t expirations = 0;
    return fd.valid() && read(fd.get(), &expirations, sizeof expirations) > 0;
  }
};

}  // namespace internal

using internal::ContextState;

Error Context::Err() const {
  if (!state_) return Error();
  std::lock_guard<std::mutex> lock(state_->mu);
  if (!state_->done && state_->DeadlinePassedLocked()) state_->FinishLocked(true);
  if (!state_->done) return Error();
  return Error(state_->deadline_exceeded ? kDeadlineExceeded : kCanceled);
}

int Context::DoneFd() const { return state_ ? state_->fd.get() : -1; }

namespace {

std::pair<std::shared_ptr<ContextState>, CancelFunc> Make(
    std::optional<Context::Clock::time_point> deadline) {
  auto state = std::make_shared<ContextState>();
  state->fd = Fd(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
  state->deadline = deadline;
  if (deadline && state->fd.valid()) Arm(state->fd.get(), *deadline);
  CancelFunc cancel = [state] {
    std::lock_guard<std::mutex> lock(state->mu);
    // A deadline that has already passed came first, even if unobserved.
    if (!state->done) state->FinishLocked(state->DeadlinePassedLocked());
  };
  return {state, std::move(cancel)};
}

}  // namespace

std::pair<Context, CancelFunc> WithTimeout(std::chrono::nanoseconds timeout) {
  auto [state, cancel] =
      Make(clockNow() + std::chrono::duration_cast<Context::Clock::duration>(timeout));
  return {Context(std::move(state)), std::move(cancel)};
}

std::pair<Context, CancelFunc> WithCancel() {
  auto [state, cancel] = Make(std::nullopt);
  return {Context(std::move(state)), std::move(cancel)};
}

void SetClockForTest(Context::Clock::time_point (*now)()) {
  clockNow = now != nullptr ? now : &Context::Clock::now;
}

}  // namespace platform

#include "platform/context/context.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <mutex>
#include <vector>

namespace platform {
namespace internal {

// The shared state behind the copies of one derived context: its deadline,
// whether and why it is done, its wake-up descriptor and its children.
struct ContextState {
  ~ContextState() {
    if (fd >= 0) close(fd);
  }

  std::mutex mu;
  std::optional<Context::Clock::time_point> deadline;  // fixed at creation
  bool done = false;
  bool deadline_exceeded = false;  // the reason, once done
  int fd = -1;                     // eventfd, or -1 if none could be made
  std::weak_ptr<ContextState> parent;
  std::vector<std::weak_ptr<ContextState>> children;
};

}  // namespace internal

namespace {

using internal::ContextState;

constexpr char kCanceled[] = "context canceled";
constexpr char kDeadlineExceeded[] = "context deadline exceeded";

// Marks `state` done for `deadline_exceeded`'s reason unless it already is,
// then passes the same reason on to its children. Holds one lock at a time.
void Finish(const std::shared_ptr<ContextState>& state, bool deadline_exceeded) {
  std::vector<std::weak_ptr<ContextState>> children;
  std::shared_ptr<ContextState> parent;
  {
    std::lock_guard<std::mutex> lock(state->mu);
    if (state->done) return;
    state->done = true;
    state->deadline_exceeded = deadline_exceeded;
    if (state->fd >= 0) {
      // Never read back, so the descriptor stays readable from now on.
      uint64_t one = 1;
      ssize_t n = write(state->fd, &one, sizeof one);
      (void)n;  // an eventfd write of 1 cannot fail here
    }
    children.swap(state->children);
    parent = state->parent.lock();
  }
  for (const auto& weak : children) {
    if (auto child = weak.lock()) Finish(child, deadline_exceeded);
  }
  // A finished context no longer needs to hear from its parent.
  if (parent) {
    std::lock_guard<std::mutex> lock(parent->mu);
    auto& list = parent->children;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const std::weak_ptr<ContextState>& w) {
                                auto p = w.lock();
                                return !p || p == state;
                              }),
               list.end());
  }
}

// Latches the deadline if it has passed; true when the context is done.
bool CheckDone(const std::shared_ptr<ContextState>& state, bool* deadline_exceeded) {
  bool passed = false;
  {
    std::lock_guard<std::mutex> lock(state->mu);
    if (state->done) {
      *deadline_exceeded = state->deadline_exceeded;
      return true;
    }
    passed = state->deadline && Context::Clock::now() >= *state->deadline;
  }
  if (!passed) return false;
  Finish(state, true);
  std::lock_guard<std::mutex> lock(state->mu);
  *deadline_exceeded = state->deadline_exceeded;
  return true;
}

std::shared_ptr<ContextState> Derive(const std::shared_ptr<ContextState>& parent,
                                     std::optional<Context::Clock::time_point> deadline) {
  auto state = std::make_shared<ContextState>();
  state->fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  state->deadline = deadline;
  if (!parent) return state;

  bool parent_done = false;
  bool parent_reason = false;
  {
    std::lock_guard<std::mutex> lock(parent->mu);
    if (parent->deadline && (!state->deadline || *parent->deadline < *state->deadline)) {
      state->deadline = parent->deadline;
    }
    if (parent->done) {
      parent_done = true;
      parent_reason = parent->deadline_exceeded;
    } else {
      state->parent = parent;
      parent->children.push_back(state);
    }
  }
  if (parent_done) Finish(state, parent_reason);
  return state;
}

CancelFunc MakeCancel(const std::shared_ptr<ContextState>& state) {
  return [state] {
    // A deadline that has already passed came first, even if unobserved.
    bool exceeded = false;
    if (CheckDone(state, &exceeded)) return;
    Finish(state, false);
  };
}

}  // namespace

std::optional<Context::Clock::time_point> Context::Deadline() const {
  if (!state_) return std::nullopt;
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->deadline;
}

Error Context::Err() const {
  if (!state_) return Error();
  bool exceeded = false;
  if (!CheckDone(state_, &exceeded)) return Error();
  return Error(exceeded ? kDeadlineExceeded : kCanceled);
}

int Context::DoneFd() const { return state_ ? state_->fd : -1; }

int Context::PollTimeout() const {
  if (!state_) return -1;
  // Without a wake-up descriptor, cancellation is noticed by looking often.
  constexpr int kFallbackMs = 10;
  const int limit = state_->fd >= 0 ? INT_MAX : kFallbackMs;
  std::optional<Clock::time_point> deadline = Deadline();
  if (!deadline) return state_->fd >= 0 ? -1 : kFallbackMs;
  auto left = *deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<decltype(ms)>(ms, limit));
}

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  auto state = Derive(parent.state_, std::nullopt);
  return {Context(state), MakeCancel(state)};
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent,
                                            Context::Clock::time_point deadline) {
  auto state = Derive(parent.state_, deadline);
  return {Context(state), MakeCancel(state)};
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent,
                                           std::chrono::nanoseconds timeout) {
  return WithDeadline(parent, Context::Clock::now() +
                                  std::chrono::duration_cast<Context::Clock::duration>(timeout));
}

}  // namespace platform

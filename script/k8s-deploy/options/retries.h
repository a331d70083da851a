#ifndef SCRIPT_K8S_DEPLOY_OPTIONS_RETRIES_H_
#define SCRIPT_K8S_DEPLOY_OPTIONS_RETRIES_H_

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/context/context.h"

namespace k8sdeploy {

// The most deployOptions.retries takes.
inline constexpr int kMaxRetries = 10;

// The first line of kubectl's standard error that names a passing trouble of
// the API server (etcd's leader change or time-out, 503, 429, a webhook not up
// yet, a network time-out or reset, an optimistic-lock conflict); empty when
// none does or the output holds what no retry mends (an invalid or forbidden
// object, no credentials, an unknown kind, an immutable field, an SSA conflict).
std::string_view TransientLine(std::string_view errors);

// The pause before attempt `attempt` (2 and up): 2 s, doubling, at most 30 s.
std::chrono::seconds Backoff(int attempt);

// "retrying <step without its " failed!"> in <N>s (attempt <a> of <n>): <line>",
// the line with control bytes escaped and cut at 512 bytes, as data.
std::string RetryLine(std::string_view step, int attempt, int attempts, std::string_view line);

// One attempt of a step's command under a context: runs it, its standard
// error's last bytes in *tail.
using Attempt = std::function<platform::Error(const platform::Context& ctx, std::string* tail)>;

// Runs `attempt` up to 1 + `retries` times while it fails by its exit status
// with a TransientLine, logging RetryLine and pausing for Backoff under `ctx`
// before each further one. Each attempt gets `ctx`, or where that can never
// end a fresh one of common::command::kRunTimeout. Returns the last
// attempt's error, or `ctx`'s reason when that ends a pause; a termination
// signal during a pause ends the program by that signal, as after a command.
platform::Error RunAttempts(int retries, std::string_view step, const platform::Context& ctx,
                            const Attempt& attempt);

// A step's command line through RunAttempts: with `retries` 0 once, as
// common::command's Run would (under `ctx` where that can end), kubectl
// writing straight to our standard error; above 0 with standard error teed.
// `before`, if set, runs before every attempt (a staged copy fed from its
// start), its error ending the step.
platform::Error RunStepCommand(const std::string& command, std::string_view step, int retries,
                               const platform::Context& ctx = platform::Context::Background(),
                               const std::function<platform::Error()>& before = {});

}  // namespace k8sdeploy

#endif  // SCRIPT_K8S_DEPLOY_OPTIONS_RETRIES_H_

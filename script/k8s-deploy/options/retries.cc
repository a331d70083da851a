#include "script/k8s-deploy/options/retries.h"

#include <algorithm>

#include "common/command/command.h"
#include "common/log/log.h"
#include "platform/process/process.h"

namespace k8sdeploy {

namespace {

// The API server's passing troubles as kubectl prints them: etcd's texts
// passed through by the registry, client-go's words for a 503 and a 429
// (it waits out a 429's Retry-After itself first), Go's network time-outs
// and resets, and the registry's optimistic-lock conflict.
constexpr std::string_view kTransient[] = {
    "etcdserver: leader changed",
    "etcdserver: request timed out",
    "the server is currently unable to handle the request",
    "Too Many Requests",
    "the server has received too many requests",
    "net/http: TLS handshake timeout",
    "i/o timeout",
    "connection reset by peer",
    "the object has been modified; please apply your changes to the latest version",
};
// A webhook whose pods are not up yet: these causes, on the same line.
constexpr std::string_view kWebhook = "failed calling webhook";
constexpr std::string_view kWebhookCauses[] = {"connection refused", "no endpoints available",
                                               "context deadline exceeded", "EOF"};
// What a second try cannot mend, wherever it stands in the output.
constexpr std::string_view kNever[] = {"is invalid",         "Forbidden",
                                       "Unauthorized",       "no matches for kind",
                                       "field is immutable", "Apply failed with"};

bool HoldsAny(std::string_view text, const auto& parts) {
  return std::any_of(std::begin(parts), std::end(parts),
                     [text](std::string_view p) { return text.find(p) != text.npos; });
}

}  // namespace

std::string_view TransientLine(std::string_view errors) {
  if (HoldsAny(errors, kNever)) return {};
  while (!errors.empty()) {
    const std::string_view line = errors.substr(0, errors.find('\n'));
    if (HoldsAny(line, kTransient) ||
        (line.find(kWebhook) != line.npos && HoldsAny(line, kWebhookCauses)))
      return line;
    errors.remove_prefix(std::min(line.size() + 1, errors.size()));
  }
  return {};
}

std::chrono::seconds Backoff(int attempt) {
  return std::chrono::seconds(attempt > 5 ? 30 : 1 << (attempt - 1));
}

std::string RetryLine(std::string_view step, int attempt, int attempts, std::string_view line) {
  constexpr std::string_view kFailed = " failed!";
  if (step.ends_with(kFailed)) step.remove_suffix(kFailed.size());
  std::string out = "retrying ";
  out.append(step).append(" in " + std::to_string(Backoff(attempt).count()) + "s (attempt " +
                          std::to_string(attempt) + " of " + std::to_string(attempts) + "): ");
  // The line as data: control bytes and backslashes escaped, cut at 512
  // bytes (not inside a UTF-8 sequence) with "..." after the cut.
  static constexpr char kHex[] = "0123456789abcdef";
  size_t end = std::min<size_t>(line.size(), 512);
  while (end < line.size() && end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80)
    --end;
  for (char c : line.substr(0, end)) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (b == '\\') {
      out.append("\\\\");
    } else if (b < 0x20 || b == 0x7f) {
      out.append({'\\', 'x', kHex[b >> 4], kHex[b & 15]});
    } else {
      out.push_back(c);
    }
  }
  if (end < line.size()) out.append("...");
  return out;
}

platform::Error RunAttempts(int retries, std::string_view step, const platform::Context& ctx,
                            const Attempt& attempt) {
  const int attempts = 1 + retries;
  std::string tail;
  for (int n = 1;; ++n) {
    // The timer of a fresh context goes with it at the end of the attempt.
    platform::Error err = attempt(
        ctx.CanBeDone() ? ctx : platform::WithTimeout(common::command::kRunTimeout).first, &tail);
    // A kill (time-out) or a failed start is not kubectl's passing trouble.
    if (err.ok() || n == attempts || !err.text().starts_with("exit status ")) return err;
    const std::string_view line = TransientLine(tail);
    if (line.empty()) return err;
    common::log::Info(RetryLine(step, n + 1, attempts, line));
    if (platform::Error paused = platform::Pause(Backoff(n + 1), ctx); !paused.ok()) return paused;
  }
}

platform::Error RunStepCommand(const std::string& command, std::string_view step, int retries,
                               const platform::Context& ctx,
                               const std::function<platform::Error()>& before) {
  const Attempt once = [&](const platform::Context& attemptCtx, std::string* tail) {
    platform::Error err = before ? before() : platform::Error();
    if (!err.ok()) return err;
    // Teed only where a retry reads it: without, straight to our stderr.
    return common::command::RunWithContext(command, attemptCtx,
                                           {nullptr, retries > 0 ? tail : nullptr});
  };
  return RunAttempts(retries, step, ctx, once);
}

}  // namespace k8sdeploy

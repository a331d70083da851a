#ifndef SCRIPT_K8S_DEPLOY_OPTIONS_ROLLOUT_H_
#define SCRIPT_K8S_DEPLOY_OPTIONS_ROLLOUT_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace k8sdeploy {

// How often the rollout wait looks at the cluster.
inline constexpr std::chrono::seconds kPollInterval{2};

// How many polls in a row a workload's new pods must all be doomed before
// the wait gives up on it.
inline constexpr int kDoomedPolls = 3;

// How the rollout wait reaches kubectl, the clock and the log: WaitForRollout
// gives the real ones, tests their own.
struct RolloutIo {
  // Runs the command line with its standard output into the text.
  std::function<platform::Error(const std::string&, std::string*)> capture;
  // Waits so long; an error once the budget has ended.
  std::function<platform::Error(std::chrono::nanoseconds)> pause;
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::string_view)> log;
};

// The rollout wait after a successful apply, within `seconds`: polls every
// kPollInterval the status of every Deployment, StatefulSet and DaemonSet
// of the manifest (`kubectl get -f`, then, while some are not ready, one
// listing of workloads, ReplicaSets and pods per namespace), each kubectl
// line logged once. Logs "k8s rollout successed!" once all have rolled out.
// A workload fails early, with `failFast`, when its Progressing condition
// says ProgressDeadlineExceeded or all its new pods have been doomed for
// kDoomedPolls polls. On a failure or at the end of the budget it logs why
// each workload is not ready (its Warning events and its crashed
// containers' previous logs too) and returns the fatal text: the first
// workload's cause, or what it still waits for "after <seconds>s".
platform::Error AwaitRollout(std::string_view ns, std::string_view yamlPath, int64_t seconds,
                             bool failFast, const RolloutIo& io);

// AwaitRollout through kubectl under one deadline for the whole wait, each
// read run again after passing API trouble up to `retries` times; fatal
// with "k8s rollout failed!".
void WaitForRollout(std::string_view ns, std::string_view yamlPath, int64_t seconds, bool failFast,
                    int retries);

}  // namespace k8sdeploy

#endif  // SCRIPT_K8S_DEPLOY_OPTIONS_ROLLOUT_H_

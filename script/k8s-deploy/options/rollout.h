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

// How many polls in a row all a workload's new pods must be doomed to fail it.
inline constexpr int kDoomedPolls = 3;

// How the rollout wait reaches kubectl (a line, its standard output), the
// clock (a pause fails once the budget has ended) and the log.
struct RolloutIo {
  std::function<platform::Error(const std::string&, std::string*)> capture;
  std::function<platform::Error(std::chrono::nanoseconds)> pause;
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::string_view)> log;
};

// The rollout wait after a successful apply, within `seconds`: polls the
// manifest's Deployments, StatefulSets and DaemonSets every kPollInterval
// (`kubectl get -f`, then one listing per namespace while some are not
// ready), each kubectl line logged once, until all have rolled out ("k8s
// rollout successed!"). With `failFast` a workload fails early on
// ProgressDeadlineExceeded or new pods doomed for kDoomedPolls polls. On
// failure it logs why each workload is not ready (events, crashed
// containers' previous logs) and returns the fatal text: the first
// workload's cause, or what it waits for "after <seconds>s".
platform::Error AwaitRollout(std::string_view ns, std::string_view yamlPath, int64_t seconds,
                             bool failFast, const RolloutIo& io);

// AwaitRollout through kubectl under one deadline, each read retried on
// passing API trouble up to `retries` times; fatal "k8s rollout failed!".
void WaitForRollout(std::string_view ns, std::string_view yamlPath, int64_t seconds, bool failFast,
                    int retries);

}  // namespace k8sdeploy

#endif  // SCRIPT_K8S_DEPLOY_OPTIONS_ROLLOUT_H_

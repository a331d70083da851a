#ifndef SCRIPT_K8S_DEPLOY_OPTIONS_ROLLOUT_H_
#define SCRIPT_K8S_DEPLOY_OPTIONS_ROLLOUT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace k8sdeploy {

// Where kubectl leaves the manifest's object list for the rollout wait.
inline constexpr char kObjectListPath[] = "/root/task/rollout-objects";

// The command line that lists the manifest's objects as "<apiVersion> <kind>
// <namespace> <name>" lines into kObjectListPath.
std::string ListObjectsCommand(std::string_view ns, std::string_view yamlPath);

// The rollout waits that a list from ListObjectsCommand asks for: one
// command line per Deployment, StatefulSet and DaemonSet, in list order.
platform::Error RolloutCommands(std::string_view list, std::vector<std::string>* commands);

// The rollout wait after a successful apply: lists the manifest's objects,
// then waits for each workload's rollout in turn, every command logged before
// it runs and all within `seconds` from now; the listing runs again after
// passing API trouble up to `retries` times. Logs "k8s rollout successed!";
// fatal with "k8s rollout failed!" on the first failure.
void WaitForRollout(std::string_view ns, std::string_view yamlPath, int64_t seconds, int retries);

}  // namespace k8sdeploy

#endif  // SCRIPT_K8S_DEPLOY_OPTIONS_ROLLOUT_H_

#ifndef SCRIPT_K8S_DEPLOY_DEPLOY_OPTIONS_H_
#define SCRIPT_K8S_DEPLOY_DEPLOY_OPTIONS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/util/env.h"
#include "platform/base/error.h"
#include "platform/json/json.h"

namespace k8sdeploy {

// The optional "deployOptions" object of the task parameters. Its defaults
// are the base run: none of the steps below happens, and the log, command
// line and files are those of a parameter file without the key.
struct DeployOptions {
  bool ServerSide = false;                     // server-side apply, taking fields over
  bool DryRunFirst = false;                    // the apply with --dry-run=server first
  std::string Placeholders = "keep";           // "fail": no ${NAME} may be left
  std::vector<std::string> AllowPlaceholders;  // names "fail" lets through
  std::optional<int64_t> RolloutTimeout;       // seconds to wait for workloads
};

const platform::json::RecordType& DeployOptionsJsonType();

// What the JSON types cannot say: a text naming the first field out of its
// range and what it takes, or no error.
platform::Error CheckDeployOptions(const DeployOptions& options);

// The options in effect as the log line "deploy options: ..." shows them,
// in the order of the record; empty when none is (the base run).
std::string DescribeDeployOptions(const DeployOptions& options);

// The apply command line under `options`, with --dry-run=server when
// `dryRun` (the dry run before the apply); the base line when neither
// changes it.
std::string OptionsApplyCommand(std::string_view ns, std::string_view yamlPath,
                                const DeployOptions& options, bool dryRun);

// The placeholders ${NAME} (NAME of ASCII letters, digits and _, not
// starting with a digit) that `text` holds other than `allowed`, each once in
// order of first appearance, as "${A}, ${B}", at most 20 and then ", …";
// empty when there are none.
std::string LeftoverPlaceholders(std::string_view text, const std::vector<std::string>& allowed);

// The check of placeholders: "fail" before anything is written. Reads the
// manifest, applies the entries to a copy in memory and ends the run with
// "unreplaced placeholders found!:<LeftoverPlaceholders>" if any is left;
// the manifest itself is only read. Fatal on any failure.
void CheckPlaceholders(const std::string& yamlPath, const std::vector<common::util::Env>& env,
                       const std::vector<std::string>& allowed);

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
// it runs and all within `seconds` from now. Logs "k8s rollout successed!";
// fatal with "k8s rollout failed!" on the first failure.
void WaitForRollout(std::string_view ns, std::string_view yamlPath, int64_t seconds);

}  // namespace k8sdeploy

#endif  // SCRIPT_K8S_DEPLOY_DEPLOY_OPTIONS_H_

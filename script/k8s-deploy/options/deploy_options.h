#ifndef SCRIPT_K8S_DEPLOY_OPTIONS_DEPLOY_OPTIONS_H_
#define SCRIPT_K8S_DEPLOY_OPTIONS_DEPLOY_OPTIONS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
  bool RolloutFailFast = true;                 // a rollout that cannot succeed ends the wait
  std::optional<int64_t> Retries;              // runs again after passing API trouble
  bool CrdsFirst = false;                      // Namespaces and CRDs applied first
};

const platform::json::RecordType& DeployOptionsJsonType();

// What the JSON types cannot say: a text naming the first field out of its
// range and what it takes, or no error.
platform::Error CheckDeployOptions(const DeployOptions& options);

// The options in effect as the log line "deploy options: ..." shows them,
// in the order of the record; empty when none is (the base run).
std::string DescribeDeployOptions(const DeployOptions& options);

// A kubectl line of an option step: it starts as the apply line does, and
// `rest` holds the words after the namespace, each fixed or already quoted.
std::string KubectlCommand(std::string_view ns, std::string_view rest);

// Whether the apply line differs from the base one under `options`.
inline bool ChangesApply(const DeployOptions& options, bool dryRun) {
  return options.ServerSide || dryRun;
}

// The apply command line under `options`, with --dry-run=server when
// `dryRun` (the dry run before the apply); for ChangesApply only.
std::string OptionsApplyCommand(std::string_view ns, std::string_view yamlPath,
                                const DeployOptions& options, bool dryRun);

}  // namespace k8sdeploy

#endif  // SCRIPT_K8S_DEPLOY_OPTIONS_DEPLOY_OPTIONS_H_

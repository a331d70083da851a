#ifndef SCRIPT_K8S_DEPLOY_K8S_DEPLOY_H_
#define SCRIPT_K8S_DEPLOY_K8S_DEPLOY_H_

#include <string>
#include <string_view>
#include <vector>

#include "common/util/env.h"
#include "platform/json/json.h"
#include "script/k8s-deploy/options/deploy_options.h"
#include "script/k8s-deploy/paths.h"
#include "script/k8s-deploy/replace_chain.h"

namespace k8sdeploy {

// The task parameters that the pipeline runner leaves in /root/task/param.txt.
// Only AuthInfo, Namespace, YamlPath, Env and Options steer the run.
struct K8SDeployParam {
  std::string ServiceAuthId;
  std::string AuthInfo;  // a JSON document carried as a string: AuthConfig
  std::string KubectlVersion;
  std::string Namespace;
  std::string YamlPath;
  std::vector<common::util::Env> Env;
  DeployOptions Options;  // "deployOptions"; the defaults are the base run
};

// The credentials document carried inside K8SDeployParam::AuthInfo: the
// kubeconfig text, written to /root/task/config byte for byte.
struct AuthConfig {
  std::string Config;
};

const platform::json::RecordType& K8SDeployParamJsonType();
const platform::json::RecordType& AuthConfigJsonType();

// The apply command line; its two slots take the namespace and manifest
// words, each already quoted for the shell.
extern const char k8sCommand[];

// The command line that applies `yamlPath` in `ns`, exactly as it runs.
std::string ApplyCommand(std::string_view ns, std::string_view yamlPath);

// The placeholder that an entry with `key` replaces: "${" key "}".
std::string parseEnvKey(std::string_view key);

// The replacements of the recognised entries in list order: "env" entries
// give their value, "artifact" entries the nameResult of the artifact
// document in their value; other types are skipped. Fails only on a bad
// artifact document. Takes the entries, so that their values move instead
// of being copied.
platform::Error CollectReplacements(std::vector<common::util::Env> env,
                                    std::vector<Replacement>* out);

// The whole deployment sequence; returns the exit status of a successful
// run. Every failure ends the process through the fatal check instead.
int Main();

}  // namespace k8sdeploy

#endif  // SCRIPT_K8S_DEPLOY_K8S_DEPLOY_H_

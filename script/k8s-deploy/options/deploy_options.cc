#include "script/k8s-deploy/options/deploy_options.h"

#include "platform/base/format.h"
#include "script/k8s-deploy/options/placeholders.h"
#include "script/k8s-deploy/options/retries.h"
#include "script/k8s-deploy/paths.h"

namespace k8sdeploy {

namespace {

constexpr int64_t kMaxRolloutSeconds = 3600;

}  // namespace

const platform::json::RecordType& DeployOptionsJsonType() {
  using namespace platform::json;
  static const RecordType type{
      "DeployOptions",
      {
          BoolField<&DeployOptions::ServerSide>("serverSide"),
          BoolField<&DeployOptions::DryRunFirst>("dryRunFirst"),
          TextField<&DeployOptions::Placeholders>("placeholders"),
          TextListField<&DeployOptions::AllowPlaceholders>("allowPlaceholders"),
          IntField<&DeployOptions::RolloutTimeout>("rolloutTimeout"),
          BoolField<&DeployOptions::RolloutFailFast>("rolloutFailFast"),
          IntField<&DeployOptions::Retries>("retries"),
          BoolField<&DeployOptions::CrdsFirst>("crdsFirst"),
      }};
  return type;
}

platform::Error CheckDeployOptions(const DeployOptions& options) {
  if (options.Placeholders != "keep" && options.Placeholders != "fail") {
    return platform::Error("deployOptions.placeholders takes \"keep\" or \"fail\"");
  }
  for (size_t i = 0; i < options.AllowPlaceholders.size(); ++i) {
    if (!IsPlaceholderName(options.AllowPlaceholders[i])) {
      return platform::Error("deployOptions.allowPlaceholders[" + std::to_string(i) +
                             "] takes a name of ASCII letters, digits and _ that does not start "
                             "with a digit");
    }
  }
  if (options.RolloutTimeout.has_value() &&
      (*options.RolloutTimeout < 1 || *options.RolloutTimeout > kMaxRolloutSeconds)) {
    return platform::Error("deployOptions.rolloutTimeout takes whole seconds from 1 to 3600");
  }
  if (options.Retries.has_value() && (*options.Retries < 0 || *options.Retries > kMaxRetries)) {
    return platform::Error("deployOptions.retries takes a whole number from 0 to 10");
  }
  return platform::Error();
}

std::string DescribeDeployOptions(const DeployOptions& options) {
  std::string text;
  auto add = [&text](std::string_view item) {
    if (!text.empty()) text += ' ';
    text += item;
  };
  if (options.ServerSide) add("serverSide=true");
  if (options.DryRunFirst) add("dryRunFirst=true");
  if (options.Placeholders == "fail") {
    add("placeholders=fail");
    std::string names;  // checked to be names: nothing to escape
    for (const std::string& name : options.AllowPlaceholders) names += "," + name;
    if (!names.empty()) add("allowPlaceholders=" + names.substr(1));
  }
  if (options.RolloutTimeout.has_value()) {
    add("rolloutTimeout=" + std::to_string(*options.RolloutTimeout) + "s");
  }
  if (!options.RolloutFailFast) add("rolloutFailFast=false");
  if (options.Retries.value_or(0) > 0) add("retries=" + std::to_string(*options.Retries));
  if (options.CrdsFirst) add("crdsFirst=true");
  return text;
}

std::string KubectlCommand(std::string_view ns, std::string_view rest) {
  return std::string("kubectl --kubeconfig ") + kKubeconfigPath + " -n " +
         platform::ShellQuote(ns) + " " + std::string(rest);
}

std::string OptionsApplyCommand(std::string_view ns, std::string_view yamlPath,
                                const DeployOptions& options, bool dryRun) {
  std::string rest = "apply";
  if (options.ServerSide) rest += " --server-side --force-conflicts --field-manager=k8s-deploy";
  if (dryRun) rest += " --dry-run=server";
  rest.append(" -f ").append(platform::ShellQuote(yamlPath));
  return KubectlCommand(ns, rest);
}

}  // namespace k8sdeploy

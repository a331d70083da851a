#include "script/k8s-deploy/deploy_options.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "common/command/command.h"
#include "common/log/log.h"
#include "common/util/util.h"
#include "platform/base/file.h"
#include "platform/context/context.h"
#include "script/k8s-deploy/k8s-deploy.h"
#include "script/k8s-deploy/replace_chain.h"

namespace k8sdeploy {

using common::log::Info;
using common::util::CheckErr;

namespace {

constexpr int64_t kMaxRolloutSeconds = 3600;
constexpr size_t kMaxNamesShown = 20;

// The kinds whose rollout kubectl can wait for, and how it names them: with
// the group, so that a custom kind of the same name is never meant.
constexpr std::pair<std::string_view, std::string_view> kWorkloads[] = {
    {"Deployment", "deployment.apps/"},
    {"StatefulSet", "statefulset.apps/"},
    {"DaemonSet", "daemonset.apps/"},
};

bool IsNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9'); }

bool IsName(std::string_view name) {
  return !name.empty() && IsNameStart(name[0]) && std::all_of(name.begin(), name.end(), IsNameChar);
}

// Every option line starts as the apply line does; `rest` holds the words
// after the namespace, each fixed or already quoted.
std::string Kubectl(std::string_view ns, std::string_view rest) {
  return std::string("kubectl --kubeconfig ") + kKubeconfigPath + " -n " + ShellQuote(ns) + " " +
         std::string(rest);
}

// The words of one line, split at spaces.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  for (size_t at = 0; (at = line.find_first_not_of(" \t", at)) != std::string_view::npos;) {
    size_t end = std::min(line.find_first_of(" \t", at), line.size());
    words.push_back(line.substr(at, end - at));
    at = end;
  }
  return words;
}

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
      }};
  return type;
}

platform::Error CheckDeployOptions(const DeployOptions& options) {
  if (options.Placeholders != "keep" && options.Placeholders != "fail") {
    return platform::Error("deployOptions.placeholders takes \"keep\" or \"fail\"");
  }
  for (size_t i = 0; i < options.AllowPlaceholders.size(); ++i) {
    if (!IsName(options.AllowPlaceholders[i])) {
      return platform::Error("deployOptions.allowPlaceholders[" + std::to_string(i) +
                             "] takes a name of ASCII letters, digits and _ that does not start "
                             "with a digit");
    }
  }
  if (options.RolloutTimeout.has_value() &&
      (*options.RolloutTimeout < 1 || *options.RolloutTimeout > kMaxRolloutSeconds)) {
    return platform::Error("deployOptions.rolloutTimeout takes whole seconds from 1 to 3600");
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
  return text;
}

std::string OptionsApplyCommand(std::string_view ns, std::string_view yamlPath,
                                const DeployOptions& options, bool dryRun) {
  if (!options.ServerSide && !dryRun) return ApplyCommand(ns, yamlPath);
  std::string rest = "apply";
  if (options.ServerSide) rest += " --server-side --force-conflicts --field-manager=k8s-deploy";
  if (dryRun) rest += " --dry-run=server";
  rest.append(" -f ").append(ShellQuote(yamlPath));
  return Kubectl(ns, rest);
}

std::string LeftoverPlaceholders(std::string_view text, const std::vector<std::string>& allowed) {
  std::vector<std::string_view> found;
  bool more = false;
  for (size_t at = text.find("${"); at != std::string_view::npos; at = text.find("${", at)) {
    at += 2;
    size_t end = at;
    while (end < text.size() && IsNameChar(text[end])) ++end;
    if (end == text.size() || text[end] != '}' || !IsName(text.substr(at, end - at))) continue;
    std::string_view name = text.substr(at, end - at);
    at = end + 1;
    if (std::find(allowed.begin(), allowed.end(), name) != allowed.end() ||
        std::find(found.begin(), found.end(), name) != found.end()) {
      continue;
    }
    if (found.size() == kMaxNamesShown) {
      more = true;
      break;
    }
    found.push_back(name);
  }
  std::string list;
  for (std::string_view name : found) {
    list.append(list.empty() ? "${" : ", ${").append(name).append("}");
  }
  if (more) list += ", \xe2\x80\xa6";  // U+2026
  return list;
}

void CheckPlaceholders(const std::string& yamlPath, const std::vector<common::util::Env>& env,
                       const std::vector<std::string>& allowed) {
  std::string text;
  CheckErr(platform::ReadFile(yamlPath, &text), "get yml file content failed!");
  if (!env.empty()) {
    std::vector<Replacement> replacements;
    CheckErr(CollectReplacements(env, &replacements), "get upstream artifact failed!");
    CheckErr(ReplaceInText(&text, std::move(replacements)), "get yml file content failed!");
  }
  std::string left = LeftoverPlaceholders(text, allowed);
  if (!left.empty()) CheckErr(platform::Error(std::move(left)), "unreplaced placeholders found!");
}

std::string ListObjectsCommand(std::string_view ns, std::string_view yamlPath) {
  std::string rest = "get -f ";
  rest.append(ShellQuote(yamlPath))
      .append(
          " -o custom-columns=API:.apiVersion,KIND:.kind,NAMESPACE:.metadata.namespace,"
          "NAME:.metadata.name --no-headers > ")
      .append(ShellQuote(kObjectListPath));
  return Kubectl(ns, rest);
}

platform::Error RolloutCommands(std::string_view list, std::vector<std::string>* commands) {
  while (!list.empty()) {
    size_t end = std::min(list.find('\n'), list.size());
    std::vector<std::string_view> words = Words(list.substr(0, end));
    list.remove_prefix(std::min(end + 1, list.size()));
    if (words.empty()) continue;
    if (words.size() != 4) {
      return platform::Error(std::string(kObjectListPath) +
                             ": a line other than <apiVersion> <kind> <namespace> <name>");
    }
    if (!words[0].starts_with("apps/")) continue;
    for (const auto& [kind, resource] : kWorkloads) {
      if (words[1] != kind) continue;
      std::string object = std::string(resource) + std::string(words[3]);
      commands->push_back(Kubectl(words[2], "rollout status " + ShellQuote(object)));
    }
  }
  return platform::Error();
}

void WaitForRollout(std::string_view ns, std::string_view yamlPath, int64_t seconds) {
  // Not cancelled at the end, as in Run: the timer goes with the context.
  platform::Context ctx = platform::WithTimeout(std::chrono::seconds(seconds)).first;
  // kubectl's output goes to a file only we can read; the runner hands the
  // child our own streams, so a file is how its output comes back.
  CheckErr(platform::WritePrivateFile(kObjectListPath, ""), "k8s rollout failed!");
  std::string command = ListObjectsCommand(ns, yamlPath);
  Info(command);
  platform::Error listed = common::command::RunWithContext(command, ctx);
  std::string list;
  if (listed.ok()) listed = platform::ReadFile(kObjectListPath, &list);
  // Gone whatever happened; should that fail, what stays names objects only.
  ::unlink(kObjectListPath);
  CheckErr(listed, "k8s rollout failed!");
  std::vector<std::string> commands;
  CheckErr(RolloutCommands(list, &commands), "k8s rollout failed!");
  for (const std::string& wait : commands) {
    Info(wait);
    CheckErr(common::command::RunWithContext(wait, ctx), "k8s rollout failed!");
  }
  Info("k8s rollout successed!");
}

}  // namespace k8sdeploy

#include "script/k8s-deploy/options/rollout.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "common/command/command.h"
#include "common/log/log.h"
#include "common/util/util.h"
#include "platform/base/file.h"
#include "platform/base/format.h"
#include "platform/context/context.h"
#include "script/k8s-deploy/options/deploy_options.h"
#include "script/k8s-deploy/options/retries.h"

namespace k8sdeploy {

using common::log::Info;
using common::util::CheckErr;

namespace {

// The kinds whose rollout kubectl can wait for, and how it names them: with
// the group, so that a custom kind of the same name is never meant.
constexpr std::pair<std::string_view, std::string_view> kWorkloads[] = {
    {"Deployment", "deployment.apps/"},
    {"StatefulSet", "statefulset.apps/"},
    {"DaemonSet", "daemonset.apps/"},
};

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

std::string ListObjectsCommand(std::string_view ns, std::string_view yamlPath) {
  std::string rest = "get -f ";
  rest.append(platform::ShellQuote(yamlPath))
      .append(
          " -o custom-columns=API:.apiVersion,KIND:.kind,NAMESPACE:.metadata.namespace,"
          "NAME:.metadata.name --no-headers > ")
      .append(platform::ShellQuote(kObjectListPath));
  return KubectlCommand(ns, rest);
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
      commands->push_back(
          KubectlCommand(words[2], "rollout status " + platform::ShellQuote(object)));
    }
  }
  return platform::Error();
}

void WaitForRollout(std::string_view ns, std::string_view yamlPath, int64_t seconds, int retries) {
  // Not cancelled at the end, as in Run: the timer goes with the context.
  platform::Context ctx = platform::WithTimeout(std::chrono::seconds(seconds)).first;
  // kubectl's output goes to a file only we can read; the runner hands the
  // child our own streams, so a file is how its output comes back.
  CheckErr(platform::WritePrivateFile(kObjectListPath, ""), "k8s rollout failed!");
  std::string command = ListObjectsCommand(ns, yamlPath);
  Info(command);
  platform::Error listed = RunStepCommand(command, "k8s rollout failed!", retries, ctx);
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

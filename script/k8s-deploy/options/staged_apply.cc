#include "script/k8s-deploy/options/staged_apply.h"

#include <unistd.h>

#include "platform/base/fd.h"
#include "platform/base/format.h"
#include "script/k8s-deploy/options/phases.h"
#include "script/k8s-deploy/paths.h"

namespace k8sdeploy {

platform::Error PrivateCopy::Write(std::string_view text) {
  if (int err = file_.Create(kTaskDir)) return platform::ErrnoError("create", kTaskDir, err);
  file_.Unlink();  // where the directory gave it a name at once
  path_ = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(file_.fd().get());
  if (int err = platform::WriteAll(file_.fd().get(), text)) {
    return platform::ErrnoError("write", path_, err);
  }
  return platform::Error();
}

void StagedApply::AddApply(std::string_view ns, const std::string& path,
                           const DeployOptions& options) {
  if (options.DryRunFirst) {
    steps_.push_back({"k8s apply dry run failed!", OptionsApplyCommand(ns, path, options, true)});
  }
  steps_.push_back(
      {"k8s apply failed!", ChangesApply(options, false)
                                ? OptionsApplyCommand(ns, path, options, false)
                                : KubectlCommand(ns, "apply -f " + platform::ShellQuote(path))});
}

platform::Error StagedApply::Prepare(std::string_view ns, std::string_view text,
                                     const DeployOptions& options) {
  Phases phases;
  if (options.CrdsFirst) phases = SplitPhases(text);
  const bool twoPhases = !phases.first.empty() && !phases.second.empty();
  std::vector<std::string_view> texts{text};
  if (twoPhases) texts = {phases.first, phases.definitions, phases.second};
  for (size_t i = 0; i < texts.size(); ++i) {
    if (platform::Error err = copies_[i].Write(texts[i]); !err.ok()) return err;
  }
  if (!twoPhases) {
    AddApply(ns, copies_[0].path(), options);
    return platform::Error();
  }
  AddApply(ns, copies_[0].path(), options);
  if (!phases.definitions.empty()) {
    steps_.push_back({"k8s crd wait failed!",
                      KubectlCommand(ns, "wait --for=condition=Established --timeout=120s -f " +
                                             platform::ShellQuote(copies_[1].path()))});
  }
  AddApply(ns, copies_[2].path(), options);
  return platform::Error();
}

}  // namespace k8sdeploy

#ifndef SCRIPT_K8S_DEPLOY_OPTIONS_STAGED_APPLY_H_
#define SCRIPT_K8S_DEPLOY_OPTIONS_STAGED_APPLY_H_

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/temp_file.h"
#include "script/k8s-deploy/options/deploy_options.h"

namespace k8sdeploy {

// Whether kubectl is given private copies of the text instead of the
// manifest's path: with options that check the text before the apply (the
// dry run, placeholders "fail"), so that the apply sends the bytes they saw,
// and with crdsFirst, whose phases are files of their own.
inline bool UsesPrivateCopies(const DeployOptions& options) {
  return options.DryRunFirst || options.Placeholders == "fail" || options.CrdsFirst;
}

// A copy that no other writer can change and no way out of the run leaves
// behind: a 0600 file made in /root/task and unnamed at once, held open and
// named to kubectl as /proc/<pid>/fd/<n>.
class PrivateCopy {
 public:
  platform::Error Write(std::string_view text);
  const std::string& path() const { return path_; }

 private:
  platform::TempFile file_;
  std::string path_;
};

// One kubectl line of the staged apply and the fatal line it fails with.
struct ApplyStep {
  const char* failure;
  std::string command;
};

// The apply of `text` under `options` from private copies: the dry run (with
// dryRunFirst) and the apply of the whole text; with crdsFirst and a text of
// both phases, phase 1's dry run and apply, the wait for its definitions to
// be Established, then phase 2's. Holds the copies until it is destroyed.
class StagedApply {
 public:
  platform::Error Prepare(std::string_view ns, std::string_view text, const DeployOptions& options);
  const std::vector<ApplyStep>& steps() const { return steps_; }

 private:
  void AddApply(std::string_view ns, const std::string& path, const DeployOptions& options);

  std::array<PrivateCopy, 3> copies_;  // the whole text, or phase 1, its definitions, phase 2
  std::vector<ApplyStep> steps_;
};

}  // namespace k8sdeploy

#endif  // SCRIPT_K8S_DEPLOY_OPTIONS_STAGED_APPLY_H_

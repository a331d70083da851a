#ifndef SCRIPT_K8S_DEPLOY_OPTIONS_STAGED_APPLY_H_
#define SCRIPT_K8S_DEPLOY_OPTIONS_STAGED_APPLY_H_

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/fd.h"
#include "platform/base/temp_file.h"
#include "script/k8s-deploy/options/deploy_options.h"

namespace k8sdeploy {

// Whether kubectl reads private copies of the text instead of the
// manifest's path: with options that check the text before the apply (the
// dry run, placeholders "fail"), so that the apply sends the bytes they saw,
// and with crdsFirst, whose phases are texts of their own.
inline bool UsesPrivateCopies(const DeployOptions& options) {
  return options.DryRunFirst || options.Placeholders == "fail" || options.CrdsFirst;
}

// One kubectl line of the staged apply, the fatal line it fails with, and
// the copy it reads ("-f -": its standard input).
struct ApplyStep {
  const char* failure;
  std::string command;
  size_t copy;
};

// The apply of `text` under `options` from private copies: the dry run (with
// dryRunFirst) and the apply of the whole text or, with crdsFirst and both
// phases, of phase 1, the wait for its definitions to be Established, then
// phase 2. No steps where crdsFirst alone finds one phase: the manifest's
// path is applied, as without the option.
//
// A copy is a 0600 file in /root/task, unnamed at once: no other writer
// reaches it and no end of the run (a signal, the time-out, SIGKILL) leaves
// it behind. kubectl reads it as its standard input: a /proc path would not
// do, since our process is not dumpable (it holds credentials) and so keeps
// its descriptors from other users and from a root without CAP_SYS_PTRACE.
class StagedApply {
 public:
  ~StagedApply();

  platform::Error Prepare(std::string_view ns, std::string_view text, const DeployOptions& options);
  const std::vector<ApplyStep>& steps() const { return steps_; }

  // Makes the step's copy the program's standard input, from its start.
  platform::Error Feed(const ApplyStep& step);

 private:
  std::array<platform::TempFile, 3> copies_;  // the text, or phase 1, its definitions, phase 2
  std::vector<ApplyStep> steps_;
  platform::Fd stdin_;  // the program's own, given back at the end
};

}  // namespace k8sdeploy

#endif  // SCRIPT_K8S_DEPLOY_OPTIONS_STAGED_APPLY_H_

/*
 * Turns a manifest text into an ordered list of kubectl steps, each reading an open temporary file
 * as standard input. Prepare fills the files, saves the program's own standard input and queues
 * the steps. Feed must then run before each step's command, and the destructor puts the saved
 * input back.
 */
#include "script/k8s-deploy/options/staged_apply.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/base/format.h"
#include "script/k8s-deploy/options/phases.h"
#include "script/k8s-deploy/paths.h"

namespace k8sdeploy {

StagedApply::~StagedApply() {
  if (stdin_.valid()) (void)::dup2(stdin_.get(), STDIN_FILENO);
}

platform::Error StagedApply::Prepare(std::string_view ns, std::string_view text,
                                     const DeployOptions& options) {
  const Phases phases = options.CrdsFirst ? SplitPhases(text) : Phases();
  const bool twoPhases = !phases.first.empty() && phases.objectsAfter;
  if (!twoPhases && !options.DryRunFirst && options.Placeholders != "fail") {
    return platform::Error();  // crdsFirst alone, one phase: the apply of the path
  }
  // Without two phases only the first entry is written, the whole text.
  const std::string_view texts[] = {twoPhases ? phases.first : text, phases.definitions,
                                    phases.second};
  for (size_t i = 0; i < (twoPhases ? copies_.size() : 1); ++i) {
    platform::TempFile& copy = copies_[i];
    if (int err = copy.Create(kTaskDir)) return platform::ErrnoError("create", kTaskDir, err);
    copy.Unlink();  // where the directory gave it a name at once
    if (int err = platform::WriteAll(copy.fd().get(), texts[i])) {
      return platform::ErrnoError("write", kTaskDir, err);
    }
  }
  // From descriptor 3 up, so the saved input never lands on a standard stream's number;
  // close-on-exec keeps it from the commands.
  stdin_ = platform::Fd(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
  if (!stdin_.valid()) return platform::ErrnoError("fcntl", errno);
  auto apply = [&](size_t copy) {
    if (options.DryRunFirst) {
      steps_.push_back(
          {"k8s apply dry run failed!", OptionsApplyCommand(ns, "-", options, true), copy});
    }
    steps_.push_back({"k8s apply failed!",
                      ChangesApply(options, false) ? OptionsApplyCommand(ns, "-", options, false)
                                                   : KubectlCommand(ns, "apply -f '-'"),
                      copy});
  };
  apply(0);
  if (!twoPhases) return platform::Error();
  if (!phases.definitions.empty()) {
    steps_.push_back({"k8s crd wait failed!",
                      KubectlCommand(ns, "wait --for=condition=Established --timeout=120s -f '-'"),
                      1});
  }
  // The second phase's dry run comes after the wait, as its objects may need the new definitions.
  // With dryRunFirst the copies run 0, 0, 1, 2, 2.
  apply(2);
  return platform::Error();
}

platform::Error StagedApply::Feed(const ApplyStep& step) {
  const int fd = copies_[step.copy].fd().get();
  // The duplicate shares its offset with the copy, so without the rewind an apply after its dry
  // run would start at the end.
  if (::lseek(fd, 0, SEEK_SET) < 0) return platform::ErrnoError("lseek", errno);
  if (::dup2(fd, STDIN_FILENO) < 0) return platform::ErrnoError("dup2", errno);
  return platform::Error();
}

}  // namespace k8sdeploy

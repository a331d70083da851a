#include "platform/process/exit_status.h"

#include <string>

#include "platform/process/signal_name.h"

namespace platform {

ExitStatus ExitStatus::FromSiginfo(const siginfo_t& info) {
  ExitStatus status;
  if (info.si_code == CLD_EXITED) {
    status.code = info.si_status;
  } else {
    status.signaled = true;
    status.signo = info.si_status;
    status.core_dumped = info.si_code == CLD_DUMPED;
  }
  return status;
}

Error StatusError(const ExitStatus& status) {
  if (!status.signaled) {
    if (status.code == 0) return Error();
    return Error("exit status " + std::to_string(status.code));
  }
  std::string text = "signal: " + SignalName(status.signo);
  if (status.core_dumped) text += " (core dumped)";
  return Error(std::move(text));
}

}  // namespace platform

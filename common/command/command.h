#ifndef COMMON_COMMAND_COMMAND_H_
#define COMMON_COMMAND_COMMAND_H_

#include <chrono>
#include <string_view>

#include "platform/base/error.h"
#include "platform/context/context.h"
#include "platform/process/process.h"

namespace common::command {

// How long Run lets a command take, counted from the moment Run is entered.
inline constexpr std::chrono::seconds kRunTimeout{600};

// Runs `command` through `sh -c` and waits for it, under kRunTimeout: a
// command still running then is killed ("signal: killed"). Returns the same
// error the run gave, or none on exit status 0.
platform::Error Run(std::string_view command);

// Runs `command` through `sh -c` under `ctx` alone: without a deadline or a
// cancel the run has no time limit. With `output` set, standard output is
// captured and standard error teed (see platform::Output).
platform::Error RunWithContext(std::string_view command, const platform::Context& ctx,
                               const platform::Output& output = {});

}  // namespace common::command

#endif  // COMMON_COMMAND_COMMAND_H_

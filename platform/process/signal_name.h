#ifndef PLATFORM_PROCESS_SIGNAL_NAME_H_
#define PLATFORM_PROCESS_SIGNAL_NAME_H_

#include <string>

namespace platform {

// The lower-case name of signal `signo` as shown in "signal: ..." results:
// "killed" for 9, "terminated" for 15; numbers outside the table give
// "signal <n>".
std::string SignalName(int signo);

}  // namespace platform

#endif  // PLATFORM_PROCESS_SIGNAL_NAME_H_

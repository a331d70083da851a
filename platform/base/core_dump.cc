#include "platform/base/core_dump.h"

#include <sys/prctl.h>

namespace platform {

void DisableCoreDumps() { (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

}  // namespace platform

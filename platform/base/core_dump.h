#ifndef PLATFORM_BASE_CORE_DUMP_H_
#define PLATFORM_BASE_CORE_DUMP_H_

namespace platform {

// Keeps the process's memory, which holds credentials, out of core dumps and
// away from other processes of the same user (ptrace, /proc/<pid>/mem). A
// program started later gets its own setting back at exec.
void DisableCoreDumps();

}  // namespace platform

#endif  // PLATFORM_BASE_CORE_DUMP_H_

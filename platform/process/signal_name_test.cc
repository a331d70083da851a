#include "platform/process/signal_name.h"

#include "gtest/gtest.h"

namespace platform {
namespace {

TEST(SignalNameTest, Table) {
  struct Case {
    int signo;
    const char* want;
  };
  const Case cases[] = {
      {1, "hangup"},
      {6, "aborted"},
      {9, "killed"},
      {11, "segmentation fault"},
      {15, "terminated"},
      {16, "stack fault"},
      {19, "stopped (signal)"},
      {23, "urgent I/O condition"},
      {24, "CPU time limit exceeded"},
      {31, "bad system call"},
      {0, "signal 0"},
      {32, "signal 32"},
      {64, "signal 64"},
      {-1, "signal -1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SignalName(c.signo), c.want) << c.signo;
  }
}

}  // namespace
}  // namespace platform

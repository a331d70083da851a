#include "common/util/util.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/logging/testing/stderr_capture.h"

namespace common::util {
namespace {

using platform::logging::testing::MaskTimes;
using platform::logging::testing::RunWithStderr;

TEST(CheckErrTest, OkReturnsAndWritesNothing) {
  auto r = RunWithStderr([] {
    CheckErr(platform::Error(), "get param from file failed!");
    CheckErr(platform::Error(), "");
    _exit(7);
  });
  EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 7) << r.status;
  EXPECT_EQ(r.err, "");
}

struct FailCase {
  const char* name;
  const char* message;
  const char* error;
  const char* want;  // everything before the trace, time as "<T>"
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class CheckErrFailTest : public ::testing::TestWithParam<FailCase> {};

TEST_P(CheckErrFailTest, LogsPanicsAndExitsWithTwo) {
  const FailCase& c = GetParam();
  auto r = RunWithStderr([&] {
    // No clean-up may run on the way out.
    atexit([] { (void)!write(2, "cleanup\n", 8); });
    CheckErr(platform::Error(c.error), c.message);
    (void)!write(2, "returned\n", 9);
    _exit(0);
  });
  ASSERT_TRUE(WIFEXITED(r.status)) << r.status;
  EXPECT_EQ(WEXITSTATUS(r.status), 2);
  std::string got = MaskTimes(r.err);
  ASSERT_EQ(got.substr(0, strlen(c.want)), c.want) << got;
  std::string trace = got.substr(strlen(c.want));
  EXPECT_EQ(trace.rfind("trace:\n", 0), 0u) << trace;
  EXPECT_GT(std::count(trace.begin(), trace.end(), '\n'), 2) << trace;
  EXPECT_EQ(trace.find("cleanup"), std::string::npos);
  EXPECT_EQ(trace.find("returned"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CheckErrFailTest,
    ::testing::Values(
        FailCase{"FileError", "get param from file failed!",
                 "open /root/task/param.txt: no such file or directory",
                 "\x1b[31m<T>\tget param from file failed!:open /root/task/param.txt: no such "
                 "file or directory\n\x1b[0mpanic: get param from file failed!\n\n"},
        FailCase{"Short", "msg", "boom", "\x1b[31m<T>\tmsg:boom\n\x1b[0mpanic: msg\n\n"},
        FailCase{"EmptyMessage", "", "boom", "\x1b[31m<T>\t:boom\n\x1b[0mpanic: \n\n"},
        FailCase{"EmptyErrorText", "k8s apply failed!", "",
                 "\x1b[31m<T>\tk8s apply failed!:\n\x1b[0mpanic: k8s apply failed!\n\n"},
        // Operands are not templates: their percent signs stay.
        FailCase{"PercentSigns", "100%s", "50%d",
                 "\x1b[31m<T>\t100%s:50%d\n\x1b[0mpanic: 100%s\n\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace common::util

#ifndef PLATFORM_BASE_TESTING_OWN_OUTPUT_H_
#define PLATFORM_BASE_TESTING_OWN_OUTPUT_H_

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

namespace platform::testing {

// While each test runs, descriptors 1 and 2 are an unnamed file of the test's
// own, copied to the real ones when it ends. Children a test starts inherit
// that file, so one that outlives the test (a regression in killing a tree)
// cannot hold the pipe that ctest waits on to close: the run goes on, and
// the test that looks for the child fails instead of ctest hanging.
class OwnOutput : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo&) override {
    fflush(nullptr);
    FILE* file = tmpfile();
    if (file == nullptr) return;
    file_ = file;
    saved_out_ = dup(1);
    saved_err_ = dup(2);
    dup2(fileno(file_), 1);
    dup2(fileno(file_), 2);
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    if (file_ == nullptr) return;
    fflush(nullptr);
    dup2(saved_out_, 1);
    dup2(saved_err_, 2);
    close(saved_out_);
    close(saved_err_);
    char buf[4096];
    rewind(file_);
    for (size_t n; (n = fread(buf, 1, sizeof buf, file_)) > 0;) (void)!write(1, buf, n);
    fclose(file_);
    file_ = nullptr;
  }

  // Installs one for the whole binary, from a static initialiser.
  static bool Install() {
    ::testing::UnitTest::GetInstance()->listeners().Append(new OwnOutput);
    return true;
  }

 private:
  FILE* file_ = nullptr;
  int saved_out_ = -1, saved_err_ = -1;
};

}  // namespace platform::testing

#endif  // PLATFORM_BASE_TESTING_OWN_OUTPUT_H_

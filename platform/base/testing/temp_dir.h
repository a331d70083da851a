#ifndef PLATFORM_BASE_TESTING_TEMP_DIR_H_
#define PLATFORM_BASE_TESTING_TEMP_DIR_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace platform::testing {

// A fresh directory for one test (in /tmp, or TEST_TMPDIR), removed with all
// it holds when the test ends. Held as a fixture member, it is made before
// SetUp and removed after TearDown.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = ::testing::TempDir() + "k8s_deploy_test.XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) {
      ADD_FAILURE() << "mkdtemp " << tmpl << " failed";
      return;
    }
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ignored;  // a leftover in /tmp is no test failure
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace platform::testing

#endif  // PLATFORM_BASE_TESTING_TEMP_DIR_H_

// One info line and one fatal-style error line, the way the program logs
// them, written to /dev/null in place of standard error.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "common/log/log.h"

namespace {

// Points standard error at /dev/null for the life of the object.
class QuietStderr {
 public:
  QuietStderr() : saved_(dup(2)) {
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(null, 2);
    close(null);
  }
  ~QuietStderr() {
    dup2(saved_, 2);
    close(saved_);
  }

 private:
  int saved_;
};

void BM_InfoLine(benchmark::State& state) {
  const std::string command =
      "kubectl --kubeconfig /root/task/config -n 'shop' apply -f 'deploy/app.yml'";
  QuietStderr quiet;
  for (auto _ : state) common::log::Info(command);
}

void BM_FaultLine(benchmark::State& state) {
  QuietStderr quiet;
  for (auto _ : state) {
    common::log::Faultf("%s:%s", "get param from file failed!",
                        "open /root/task/param.txt: no such file or directory");
  }
}

BENCHMARK(BM_InfoLine);
BENCHMARK(BM_FaultLine);

}  // namespace

BENCHMARK_MAIN();

// The JSON reader on the task parameters: a 10 MB parameter file with
// 100,000 env entries (the file named by K8S_DEPLOY_BENCH_PARAM, as
// bench/run writes it, or a generated one of the same shape), and the small
// parameter file of a typical run.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/base/file.h"
#include "platform/base/format.h"
#include "script/k8s-deploy/k8s-deploy.h"

namespace {

// Freed blocks stay in the heap, so each iteration times the reader rather
// than the kernel handing out fresh pages; the whole run in bench/run pays
// for those.
const bool kHeapKept = [] {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  return true;
}();

std::string Entry(int i) {
  return platform::Format(
      "{\"key\": \"KEY_%s\", \"value\": \"registry.local/team/service-%s:1.0-build\", "
      "\"type\": \"env\"}",
      {std::to_string(i), std::to_string(i)});
}

std::string Param(int entries) {
  std::string text =
      "{\"authInfo\": \"{\\\"config\\\": \\\"apiVersion: v1\\\\nkind: Config\\\\n\\\"}\", "
      "\"namespace\": \"bench\", \"yamlPath\": \"/tmp/manifest.yaml\", \"env\": [";
  for (int i = 0; i < entries; ++i) text += (i == 0 ? "" : ", ") + Entry(i);
  return text + "]}";
}

const std::string& LargeParam() {
  static const std::string text = [] {
    std::string data;
    const char* path = std::getenv("K8S_DEPLOY_BENCH_PARAM");
    if (path == nullptr || !platform::ReadFile(path, &data).ok()) data = Param(100000);
    return data;
  }();
  return text;
}

// Times the decoding alone; freeing the records is left out.
void Decode(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto param = std::make_unique<k8sdeploy::K8SDeployParam>();
    platform::Error err =
        platform::json::Unmarshal(text, k8sdeploy::K8SDeployParamJsonType(), param.get());
    if (!err.ok()) state.SkipWithError(err.text().c_str());
    benchmark::DoNotOptimize(param->Env.data());
    state.PauseTiming();
    param.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * text.size());
}

void BM_DecodeLargeParam(benchmark::State& state) { Decode(state, LargeParam()); }

void BM_DecodeTypicalParam(benchmark::State& state) {
  static const std::string text = Param(20);
  Decode(state, text);
}

BENCHMARK(BM_DecodeLargeParam)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeTypicalParam);

}  // namespace

BENCHMARK_MAIN();

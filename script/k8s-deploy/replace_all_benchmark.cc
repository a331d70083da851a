// Placeholder replacement against a plain copy of the same manifest, the
// baseline that bounds it: run build/.../replace_all_benchmark.
#include <benchmark/benchmark.h>

#include <string>

#include "script/k8s-deploy/k8s-deploy.h"

namespace {

// A manifest of `size` bytes with one "${IMAGE}" every `spacing` bytes
// (none when spacing is 0).
std::string Manifest(size_t size, size_t spacing) {
  std::string text;
  text.reserve(size);
  const std::string line = "    - name: web\n      image: registry.local/shop:1\n";
  size_t next = spacing;
  while (text.size() < size) {
    if (spacing != 0 && text.size() >= next) {
      text += "      image: ${IMAGE}\n";
      next += spacing;
    }
    text += line;
  }
  text.resize(size);
  return text;
}

void BM_CopyBaseline(benchmark::State& state) {
  const std::string text = Manifest(state.range(0), 0);
  for (auto _ : state) {
    std::string copy = text;
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_ReplaceAllNoHit(benchmark::State& state) {
  std::string text = Manifest(state.range(0), 0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(k8sdeploy::ReplaceAll(&text, "${IMAGE}", "x"));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_ReplaceAllEvery4K(benchmark::State& state) {
  const std::string original = Manifest(state.range(0), 4096);
  for (auto _ : state) {
    state.PauseTiming();
    std::string text = original;
    state.ResumeTiming();
    benchmark::DoNotOptimize(
        k8sdeploy::ReplaceAll(&text, "${IMAGE}", "registry.local/shop/web:2.4.1"));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_CopyBaseline)->Arg(1 << 20)->Arg(64 << 20);
BENCHMARK(BM_ReplaceAllNoHit)->Arg(1 << 20)->Arg(64 << 20);
BENCHMARK(BM_ReplaceAllEvery4K)->Arg(1 << 20)->Arg(64 << 20);

}  // namespace

BENCHMARK_MAIN();

// The placeholder chain against a plain copy of the same manifest, the
// baseline that bounds it: run build/.../replace_all_benchmark.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "script/k8s-deploy/replace_chain.h"

namespace {

// A manifest of `size` bytes with one placeholder every `spacing` bytes
// (none when spacing is 0), cycling through `keys` keys.
std::string Manifest(size_t size, size_t spacing, int keys) {
  std::string text;
  text.reserve(size + 64);
  const std::string line = "    - name: web\n      image: registry.local/shop:1\n";
  size_t next = spacing;
  int key = 0;
  while (text.size() < size) {
    if (spacing != 0 && text.size() >= next) {
      text += "      image: ${KEY_" + std::to_string(key++ % keys) + "}\n";
      next += spacing;
    }
    text += line;
  }
  text.resize(size);
  return text;
}

std::vector<k8sdeploy::Replacement> Entries(int keys) {
  std::vector<k8sdeploy::Replacement> entries;
  for (int i = 0; i < keys; ++i) {
    entries.push_back(
        {"${KEY_" + std::to_string(i) + "}", "registry.local/shop/web:2.4." + std::to_string(i)});
  }
  return entries;
}

void BM_CopyBaseline(benchmark::State& state) {
  const std::string text = Manifest(state.range(0), 0, 1);
  int null = open("/dev/null", O_WRONLY);
  std::string copy(text.size(), '\0');
  for (auto _ : state) {
    copy.assign(text);
    benchmark::DoNotOptimize(write(null, copy.data(), copy.size()));
  }
  close(null);
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// args: manifest size, spacing of placeholders (0: none), keys, chunk size,
// fused pass allowed (1) or the sequential stages (0).
void BM_Chain(benchmark::State& state) {
  const std::string text = Manifest(state.range(0), state.range(1), state.range(2));
  const size_t chunk = static_cast<size_t>(state.range(3));
  int null = open("/dev/null", O_WRONLY);
  for (auto _ : state) {
    k8sdeploy::ReplaceChain chain;
    // Timed only: /dev/null takes every byte.
    (void)chain.Build(Entries(state.range(2)), state.range(4) != 0);
    platform::Sink sink(null, false);
    for (size_t pos = 0; pos < text.size(); pos += chunk) {
      (void)chain.Feed(std::string_view(text).substr(pos, chunk), &sink);
    }
    (void)chain.Finish(&sink);
  }
  close(null);
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_CopyBaseline)->Arg(16 << 20)->Arg(64 << 20);
BENCHMARK(BM_Chain)
    ->ArgNames({"size", "spacing", "keys", "chunk", "fused"})
    ->Args({64 << 20, 0, 1, 256 << 10, 1})
    ->Args({64 << 20, 4096, 1, 256 << 10, 1})
    ->Args({64 << 20, 4096, 1, 4 << 10, 1})
    ->Args({64 << 20, 4096, 1, 1 << 20, 1})
    ->Args({16 << 20, 0, 100, 256 << 10, 0})
    ->Args({16 << 20, 1024, 100, 256 << 10, 0})
    ->Args({16 << 20, 1024, 100, 256 << 10, 1});

}  // namespace

BENCHMARK_MAIN();

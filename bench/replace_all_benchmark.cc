// The placeholder chain against a plain copy of the same text (each chunk
// copied into a buffer and written through the same sink), the baseline
// that bounds it:
// build/bench/bench/replace_all_benchmark. Each case runs at several chunk
// sizes; its label says which pass ran.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "script/k8s-deploy/replace_chain.h"

namespace {

constexpr int64_t kChunks[] = {4 << 10, 64 << 10, 256 << 10, 1 << 20};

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

// args: manifest size, spacing of placeholders (0: none), keys (0: a plain
// copy), chunk size.
void BM_Chain(benchmark::State& state) {
  const std::string text =
      Manifest(state.range(0), state.range(1), std::max<int>(1, state.range(2)));
  const size_t chunk = static_cast<size_t>(state.range(3));
  int null = open("/dev/null", O_WRONLY);
  std::string buffer(chunk, '\0');
  for (auto _ : state) {
    platform::Sink sink(null);
    if (state.range(2) == 0) {  // each chunk copied once, as a read into a buffer does
      for (size_t pos = 0; pos < text.size(); pos += chunk) {
        size_t n = std::min(chunk, text.size() - pos);
        memcpy(buffer.data(), text.data() + pos, n);
        sink.Add(std::string_view(buffer.data(), n));
      }
      (void)sink.Flush();  // timed only: /dev/null takes every byte
      continue;
    }
    k8sdeploy::ReplaceChain chain;
    chain.Build(Entries(state.range(2)));
    // Timed only: /dev/null takes every byte.
    for (size_t pos = 0; pos < text.size(); pos += chunk) {
      (void)chain.Feed(std::string_view(text).substr(pos, chunk), &sink);
    }
    (void)chain.Finish(&sink);
  }
  close(null);
  state.SetLabel(state.range(2) == 0 ? "copy" : "stages");
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_Chain)
    ->ArgNames({"size", "spacing", "keys", "chunk"})
    ->Apply([](benchmark::internal::Benchmark* b) {
      for (int64_t chunk : kChunks) {
        b->Args({64 << 20, 0, 0, chunk});     // the plain copy
        b->Args({64 << 20, 0, 1, chunk});     // no "${" at all
        b->Args({64 << 20, 4096, 1, chunk});  // one key
        b->Args({16 << 20, 0, 0, chunk});     // the plain copy
        b->Args({16 << 20, 4096, 100, chunk});
      }
    });

}  // namespace

BENCHMARK_MAIN();

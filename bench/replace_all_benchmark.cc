// The substitution against a plain copy of the same text (the least that
// making a new text costs), the baseline that bounds it, and against the
// in-order replace-all passes on hostile shapes:
// build/bench/bench/replace_all_benchmark. Each case's label says which ran.
#include <benchmark/benchmark.h>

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

// `keys` entries; with `chained`, each value is the next entry's placeholder.
std::vector<k8sdeploy::Replacement> Entries(int keys, bool chained) {
  std::vector<k8sdeploy::Replacement> entries;
  for (int i = 0; i < keys; ++i) {
    entries.push_back({"${KEY_" + std::to_string(i) + "}",
                       chained && i + 1 < keys
                           ? "${KEY_" + std::to_string(i + 1) + "}"
                           : "registry.local/shop/web:2.4." + std::to_string(i)});
  }
  return entries;
}

// Each entry's replace-all in turn, as python3's bytes.replace loop does.
void InOrder(std::string* text, const std::vector<k8sdeploy::Replacement>& entries) {
  for (const auto& e : entries) {
    std::string out;
    size_t pos = 0;
    for (size_t hit; (hit = text->find(e.placeholder, pos)) != text->npos;) {
      out.append(*text, pos, hit - pos).append(e.value);
      pos = hit + e.placeholder.size();
    }
    if (pos != 0) text->swap(out.append(*text, pos));
  }
}

// args: manifest size, spacing of placeholders (0: none), keys (0: a plain
// copy), mode (0: ReplaceInText, 1: chained values, 2: the in-order passes
// on chained values).
void BM_Replace(benchmark::State& state) {
  const std::string text =
      Manifest(state.range(0), state.range(1), std::max<int>(1, state.range(2)));
  const auto entries = Entries(state.range(2), state.range(3) != 0);
  for (auto _ : state) {
    std::string copy = text;  // as reading the file into memory does
    if (state.range(2) == 0) {
      benchmark::DoNotOptimize(copy.data());
    } else if (state.range(3) == 2) {
      InOrder(&copy, entries);
    } else {
      (void)k8sdeploy::ReplaceInText(&copy, entries);
    }
  }
  static const char* const kLabels[] = {"replace", "replace, chained", "in order, chained"};
  state.SetLabel(state.range(2) == 0 ? "copy" : kLabels[state.range(3)]);
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_Replace)
    ->ArgNames({"size", "spacing", "keys", "mode"})
    ->Args({64 << 20, 0, 0, 0})     // the plain copy
    ->Args({64 << 20, 0, 1, 0})     // no "${" at all
    ->Args({64 << 20, 4096, 1, 0})  // one key
    ->Args({16 << 20, 0, 0, 0})     // the plain copy
    ->Args({16 << 20, 4096, 100, 0})
    ->Args({16 << 20, 4096, 100, 1})
    ->Args({16 << 20, 4096, 100, 2});

}  // namespace

BENCHMARK_MAIN();

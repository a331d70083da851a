// Reads arbitrary bytes as kubectl's JSON of a namespace (a List of
// workloads, ReplicaSets, pods and events) and explains every workload in
// it, as the rollout wait does with a cluster's answers, and requires that
// no line it would log can break or colour the log: each at most kMaxLine
// bytes, with no control byte, no C1 control and only valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/support/round_trip.h"
#include "script/k8s-deploy/options/rollout_status.h"

namespace {

using k8sdeploy::rollout::Object;

void RequireSafe(std::string_view line) {
  fuzz::Require(line.size() <= k8sdeploy::rollout::kMaxLine, "a line over the limit");
  for (size_t i = 0; i < line.size(); ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    fuzz::Require(c >= 0x20 && c != 0x7f, "a control byte in a line");
    if (c == 0xc2 && i + 1 < line.size()) {
      fuzz::Require(static_cast<unsigned char>(line[i + 1]) >= 0xa0, "a C1 control in a line");
    }
    if (c >= 0x80) {
      size_t n = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : 2;
      fuzz::Require(c >= 0xc2 && c <= 0xf4 && i + n <= line.size(), "broken UTF-8 in a line");
      for (size_t k = 1; k < n; ++k) {
        fuzz::Require((static_cast<unsigned char>(line[i + k]) & 0xc0) == 0x80,
                      "broken UTF-8 in a line");
      }
      i += n - 1;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Object top;
  if (!k8sdeploy::rollout::Decode(text, &top).ok()) return 0;
  std::vector<Object> objects;
  k8sdeploy::rollout::Flatten(std::move(top), &objects);
  for (const Object& w : objects) {
    if (k8sdeploy::rollout::WorkloadResource(w).empty()) continue;
    std::string waiting;
    k8sdeploy::rollout::RolledOut(w, &waiting);
    for (const Object* pod : k8sdeploy::rollout::NewPods(w, objects)) {
      std::string line = "x: ";
      k8sdeploy::rollout::AppendClusterText(&line, k8sdeploy::rollout::DoomOf(*pod));
      RequireSafe(line);
    }
    std::vector<std::string> lines;
    k8sdeploy::rollout::Explain(w, waiting, objects, objects, &lines);
    for (const std::string& line : lines) RequireSafe(line);
  }
  std::string line = "log: ";
  k8sdeploy::rollout::AppendClusterText(&line, text);
  RequireSafe(line);
  return 0;
}

// Splits random manifests into phases and checks that no byte is lost,
// added or moved within a document: the pieces are the manifest, and each
// phase is its pieces of that phase in file order.
#include <stddef.h>
#include <stdint.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "script/k8s-deploy/options/phases.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view manifest(reinterpret_cast<const char*>(data), size);
  std::string joined, first, second, definitions;
  bool objectsAfter = false;
  for (const k8sdeploy::ManifestDocument& document : k8sdeploy::SplitDocuments(manifest)) {
    if (document.text.empty()) std::abort();
    joined += document.text;
    const bool phase1 = document.kind == k8sdeploy::DocumentKind::kNamespace ||
                        document.kind == k8sdeploy::DocumentKind::kDefinition;
    (phase1 ? first : second) += document.text;
    objectsAfter |= document.kind == k8sdeploy::DocumentKind::kOther;
    if (document.kind == k8sdeploy::DocumentKind::kDefinition) definitions += document.text;
  }
  k8sdeploy::Phases phases = k8sdeploy::SplitPhases(manifest);
  if (joined != manifest || phases.first != first || phases.second != second ||
      phases.definitions != definitions || phases.objectsAfter != objectsAfter ||
      phases.first.size() + phases.second.size() != manifest.size())
    std::abort();
  return 0;
}

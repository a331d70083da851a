// Decodes arbitrary bytes as an artifact record: no crash, leak or UB; the
// same bytes always give the same record or error; a decoded record written
// back as JSON decodes to itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "common/artifact/artifact.h"
#include "fuzz/support/round_trip.h"

namespace common::artifact {

bool operator==(const Artifact& a, const Artifact& b) {
  auto fields = [](const Artifact& r) {
    return std::tie(r.Id, r.Name, r.Path, r.ArtifactType, r.NameResult, r.Key);
  };
  return fields(a) == fields(b);
}

std::string ToJson(const Artifact& r) {
  using fuzz::JsonString;
  return "{\"id\":" + JsonString(r.Id) + ",\"name\":" + JsonString(r.Name) +
         ",\"path\":" + JsonString(r.Path) + ",\"type\":" + JsonString(r.ArtifactType) +
         ",\"nameResult\":" + JsonString(r.NameResult) + ",\"key\":" + JsonString(r.Key) + "}";
}

}  // namespace common::artifact

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  fuzz::CheckDecoding<common::artifact::Artifact>(input, common::artifact::ArtifactJsonType());
  return 0;
}

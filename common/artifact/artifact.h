#ifndef COMMON_ARTIFACT_ARTIFACT_H_
#define COMMON_ARTIFACT_ARTIFACT_H_

#include <string>

#include "platform/json/json.h"

namespace common::artifact {

// The record of an upstream build artifact, as an "artifact" entry of the
// task parameters carries it. Only NameResult feeds the manifest.
struct Artifact {
  std::string Id;
  std::string Name;
  std::string Path;
  std::string ArtifactType;
  std::string NameResult;
  std::string Key;
};

// The JSON shape of Artifact: keys id, name, path, type, nameResult, key.
const platform::json::RecordType& ArtifactJsonType();

}  // namespace common::artifact

#endif  // COMMON_ARTIFACT_ARTIFACT_H_

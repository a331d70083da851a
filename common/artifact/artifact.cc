#include "common/artifact/artifact.h"

namespace common::artifact {

const platform::json::RecordType& ArtifactJsonType() {
  using platform::json::TextField;
  static const platform::json::RecordType type{
      "Artifact",
      {TextField<&Artifact::Id>("id"), TextField<&Artifact::Name>("name"),
       TextField<&Artifact::Path>("path"), TextField<&Artifact::ArtifactType>("type"),
       TextField<&Artifact::NameResult>("nameResult"), TextField<&Artifact::Key>("key")}};
  return type;
}

}  // namespace common::artifact

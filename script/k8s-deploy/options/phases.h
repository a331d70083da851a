#ifndef SCRIPT_K8S_DEPLOY_OPTIONS_PHASES_H_
#define SCRIPT_K8S_DEPLOY_OPTIONS_PHASES_H_

#include <string>
#include <string_view>
#include <vector>

namespace k8sdeploy {

// What a document must be for it to go first: a Namespace (apiVersion v1)
// or a CustomResourceDefinition (apiextensions.k8s.io). kOther is every
// other document, and every one whose kind is not certain; kNone one of
// blanks and comments alone, which kubectl skips.
enum class DocumentKind { kOther, kNamespace, kDefinition, kNone };

struct ManifestDocument {
  std::string_view text;  // its bytes, the "---" line that opens it included
  DocumentKind kind;
};

// The manifest cut where kubectl cuts it (before each line of "---" and
// blanks; a JSON stream, first byte past blanks "{", is one piece), byte for
// byte. Only what telling the kind takes is read: what is not read for
// certain (anchors, tags, escapes, multi-line flow values, directives,
// content after "...") makes the document kOther.
std::vector<ManifestDocument> SplitDocuments(std::string_view manifest);

// The documents in two phases, each in file order: `first` the Namespaces
// and definitions, `second` the rest; `definitions` the definitions alone,
// for waiting on them. `objectsAfter`: `second` holds more than kNone
// documents (kubectl refuses to apply a text of no object).
struct Phases {
  std::string first;
  std::string second;
  std::string definitions;
  bool objectsAfter = false;
};
Phases SplitPhases(std::string_view manifest);

}  // namespace k8sdeploy

#endif  // SCRIPT_K8S_DEPLOY_OPTIONS_PHASES_H_

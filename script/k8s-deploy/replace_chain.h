#ifndef SCRIPT_K8S_DEPLOY_REPLACE_CHAIN_H_
#define SCRIPT_K8S_DEPLOY_REPLACE_CHAIN_H_

#include <string>
#include <vector>

namespace k8sdeploy {

// One entry's work: every occurrence of `placeholder` becomes `value`.
struct Replacement {
  // "${" key "}", as parseEnvKey makes it: placeholders are looked for only
  // where a "$" is, and the one-scan shortcuts are proven (by the fuzz
  // target's comparison) for that form alone.
  std::string placeholder;
  std::string value;
};

// Makes *text what the entries' replace-all passes (left to right, without
// overlaps) give when run one after the other in list order: the text an
// entry inserts is searched by the entries after it, never by the entry
// itself. One scan applies every entry at once, finding at each "$" the
// placeholders that begin there in a sorted index of them, as far as that
// gives the same text; from where entries may act on each other's text (a
// value that may begin a placeholder, placeholders that may run into one
// another) the rest of the text goes through the entries concerned one by
// one, then the scan goes on. So the usual cost is one pass, and the worst
// that of the in-order passes. Returns 0, or ENOMEM with *text unchanged.
[[nodiscard]] int ReplaceInText(std::string* text, std::vector<Replacement> entries);

}  // namespace k8sdeploy

#endif  // SCRIPT_K8S_DEPLOY_REPLACE_CHAIN_H_

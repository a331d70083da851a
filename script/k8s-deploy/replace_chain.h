#ifndef SCRIPT_K8S_DEPLOY_REPLACE_CHAIN_H_
#define SCRIPT_K8S_DEPLOY_REPLACE_CHAIN_H_

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/file.h"

namespace k8sdeploy {

// One entry's work: every occurrence of `placeholder` becomes `value`.
struct Replacement {
  // Begins with "$", as parseEnvKey's "${" key "}" does: the chain looks for
  // placeholders only where a "$" is, so any other first byte is never found.
  std::string placeholder;
  std::string value;
};

struct Piece;
class Stage;

// The entries' replace-all passes run as a chain of stages, one per entry,
// over a text that arrives in chunks of any size, with memory bounded by the
// longest placeholder instead of the text. Each stage scans left to right and
// holds back only a tail that may begin its placeholder, and each feeds the
// next, so the result is byte for byte that of running the entries one after
// the other on the whole text: the text an entry inserts is searched by the
// entries after it, never by the entry itself. The cost is linear in the
// entries times the text. Running out of memory throws std::bad_alloc.
class ReplaceChain {
 public:
  ReplaceChain();
  ~ReplaceChain();
  ReplaceChain(const ReplaceChain&) = delete;
  ReplaceChain& operator=(const ReplaceChain&) = delete;

  void Build(std::vector<Replacement> entries);
  // Builds the stages afresh from the same entries, for a text fed again
  // from its start.
  void Restart();

  // Passes one chunk of the text through and flushes `out`; returns 0 or
  // the sink's errno.
  [[nodiscard]] int Feed(std::string_view chunk, platform::Sink* out);
  // Ends the text: what was held back goes out, then `out` is finished.
  [[nodiscard]] int Finish(platform::Sink* out);

 private:
  // Takes pieces_ through the stages in turn, one list at a time, so that
  // any number of entries costs no stack; with `end`, each stage then hands
  // on what it held back.
  void Run(bool end);

  std::vector<Replacement> entries_;
  std::vector<Stage> stages_;
  std::vector<Piece> pieces_, next_pieces_;
  size_t holding_ = 0;  // stages holding bytes back
};

// The whole-text form, for callers holding the text in memory.
platform::Error ReplaceInText(std::string* text, std::vector<Replacement> entries);

}  // namespace k8sdeploy

#endif  // SCRIPT_K8S_DEPLOY_REPLACE_CHAIN_H_

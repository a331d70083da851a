#ifndef SCRIPT_K8S_DEPLOY_REPLACE_CHAIN_H_
#define SCRIPT_K8S_DEPLOY_REPLACE_CHAIN_H_

#include <cstdint>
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
// entries after it, never by the entry itself. A piece of text goes only to
// the stages whose placeholders may begin at one of its "$"s, found in an
// index of their first bytes, so the usual cost is the text plus a lookup
// per "$"; at worst (long runs of "$") it is linear in the entries times the
// text. Running out of memory throws std::bad_alloc.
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

  // Passes one chunk of the text through to `out`, which copies what it
  // keeps; returns 0 or the sink's errno.
  [[nodiscard]] int Feed(std::string_view chunk, platform::Sink* out);
  // Ends the text: what was held back goes out, then `out` is finished.
  [[nodiscard]] int Finish(platform::Sink* out);

 private:
  // Takes one piece, entering at stage `from`, through the stages it
  // concerns, depth first, so that the pieces reach the sink in order; any
  // number of entries costs no stack.
  void Pass(Piece piece, size_t from, platform::Sink* out);
  // The first stage from `from` on that may change `piece`: one that holds
  // bytes back, or one whose placeholder's first bytes follow a "$" of it.
  size_t Next(const Piece& piece, size_t from) const;

  std::vector<Replacement> entries_;
  std::vector<Stage> stages_;
  // The stages by their placeholder's first `prefix_` bytes (the shortest
  // placeholder's length), its key: a "$" followed by no key concerns no
  // stage. An open-addressing table of the keys, each with its stages in
  // order (32 bits: no memory holds 2^32 entries).
  std::string_view Key(size_t stage) const;
  // Where `key` is in `slots_`, or the empty slot it would take.
  size_t Slot(std::string_view key) const;
  size_t prefix_ = 0;
  std::vector<uint32_t> slots_;   // a key's number + 1, or 0
  std::vector<uint32_t> firsts_;  // each key's first stage
  std::vector<uint32_t> starts_;  // key k's stages: members_[starts_[k], starts_[k + 1])
  std::vector<uint32_t> members_;
  std::vector<uint64_t> holding_;  // a bit per stage holding bytes back
  size_t holders_ = 0;
  std::vector<std::pair<Piece, size_t>> todo_;  // pieces still to pass, last first
  std::vector<Piece> made_;
};

// Applies `entries` to the whole of `*text`. Returns 0, or ENOMEM when
// memory runs out, with `*text` then unchanged.
[[nodiscard]] int ReplaceInText(std::string* text, std::vector<Replacement> entries);

}  // namespace k8sdeploy

#endif  // SCRIPT_K8S_DEPLOY_REPLACE_CHAIN_H_

#ifndef SCRIPT_K8S_DEPLOY_REPLACE_CHAIN_H_
#define SCRIPT_K8S_DEPLOY_REPLACE_CHAIN_H_

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/sink.h"

namespace k8sdeploy {

// One entry's work: every occurrence of `placeholder` becomes `value`.
struct Replacement {
  std::string placeholder;  // "${" key "}", never empty
  std::string value;
};

// A run of text passed down the chain. `plain` pieces hold no "$", so no
// placeholder can start in them and a stage only has to finish a match that
// began before.
struct Piece {
  std::string_view text;
  bool plain;
};

// One stage of the chain: takes the pieces of a text in order and appends
// what it makes of them to `out`; each piece stays valid until the chunk
// that produced it has been flushed.
class PieceSink {
 public:
  virtual ~PieceSink() = default;
  virtual void Add(Piece piece, std::vector<Piece>* out) = 0;
  // The text is complete: hand on whatever was held back.
  virtual void End(std::vector<Piece>* out) = 0;
  // Whether bytes are held back, waiting for the next piece.
  virtual bool holding() const = 0;
};

// The entries' replace-all passes run as a chain of stages over a text that
// arrives in chunks of any size, with memory bounded by the longest
// placeholder instead of the text. Each stage scans left to right and holds
// back only a tail that may begin its placeholder, and each feeds the next,
// so the result is byte for byte that of running the entries one after the
// other on the whole text: the text an entry inserts is searched by the
// entries after it, never by the entry itself.
//
// Where that sequence provably cannot interact (no key or value holds "$",
// "{" or "}", and no value occurs inside a later key, so no replacement can
// form or hide another placeholder), one fused pass looks every key up at
// each "${" instead.
class ReplaceChain {
 public:
  ReplaceChain();
  ~ReplaceChain();
  ReplaceChain(const ReplaceChain&) = delete;
  ReplaceChain& operator=(const ReplaceChain&) = delete;

  // Builds the stages; returns 0, or ENOMEM when memory runs out.
  [[nodiscard]] int Build(std::vector<Replacement> entries, bool allow_fused = true);
  // Builds the stages afresh from the same entries, for a text fed again
  // from its start; returns 0 or ENOMEM.
  [[nodiscard]] int Restart();
  bool fused() const { return fused_; }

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
  bool allow_fused_ = true;
  std::vector<std::unique_ptr<PieceSink>> stages_;
  std::vector<Piece> pieces_, next_pieces_;
  size_t holding_ = 0;  // stages holding bytes back
  bool fused_ = false;
};

// The whole-text form, for callers holding the text in memory.
platform::Error ReplaceInText(std::string* text, std::vector<Replacement> entries);

}  // namespace k8sdeploy

#endif  // SCRIPT_K8S_DEPLOY_REPLACE_CHAIN_H_

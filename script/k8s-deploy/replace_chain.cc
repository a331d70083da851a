#include "script/k8s-deploy/replace_chain.h"

#include <string.h>

#include <algorithm>
#include <cstdint>

namespace k8sdeploy {

// A run of text passed down the chain. Every "$" of it lies in its first
// `dollars` bytes; a piece with none (a plain one) starts no placeholder, so
// a stage only has to finish a match that began before.
struct Piece {
  std::string_view text;
  size_t dollars;
};

namespace {

// After a "$", the head keeps this many bytes in the same piece, so that a
// usual placeholder reaches every stage whole.
constexpr size_t kSpan = 64;

bool Plain(std::string_view s) { return memchr(s.data(), '$', s.size()) == nullptr; }

// Finds a needle left to right. Its first byte ("$") is rare in manifests, so
// memchr to it and compare is fastest; if false starts pile up, the rest of
// the piece goes to memmem, whose worst case stays linear.
class NeedleSearch {
 public:
  NeedleSearch(std::string_view haystack, std::string_view needle)
      : end_(haystack.data() + haystack.size()),
        needle_(needle),
        budget_(std::max<size_t>(haystack.size() / 8, 4096)) {}

  // The first whole occurrence at or after `from`, or null.
  const char* Next(const char* from) {
    while (budget_ >= needle_.size()) {
      size_t left = static_cast<size_t>(end_ - from);
      if (left < needle_.size()) return nullptr;
      const char* p =
          static_cast<const char*>(memchr(from, needle_.front(), left - needle_.size() + 1));
      if (p == nullptr) return nullptr;
      if (memcmp(p, needle_.data(), needle_.size()) == 0) return p;
      budget_ -= needle_.size();
      from = p + 1;
    }
    if (static_cast<size_t>(end_ - from) < needle_.size()) return nullptr;
    return static_cast<const char*>(
        memmem(from, static_cast<size_t>(end_ - from), needle_.data(), needle_.size()));
  }

 private:
  const char* end_;
  std::string_view needle_;
  size_t budget_;  // bytes that false starts may still cost before memmem takes over
};

// KMP's failure function of a placeholder.
std::vector<uint32_t> Borders(std::string_view p) {
  std::vector<uint32_t> fail(p.size() + 1, 0);
  uint32_t k = 0;
  for (size_t i = 1; i < p.size(); ++i) {
    while (k > 0 && p[i] != p[k]) k = fail[k];
    if (p[i] == p[k]) ++k;
    fail[i + 1] = k;
  }
  return fail;
}

}  // namespace

// One entry's replace-all: takes the pieces of a text in order and appends
// what it makes of them to a list; each piece stays valid until the chunk
// that produced it has been flushed. What it holds back is always a prefix
// of its placeholder, so it is kept as a length: no bytes are copied, and
// pieces handed on point into the input, the placeholder or the value.
class Stage {
 public:
  explicit Stage(const Replacement& r)
      : needle_(r.placeholder),
        value_(r.value),
        value_plain_(Plain(r.value)),
        fail_(Borders(r.placeholder)) {}

  void Add(Piece piece, std::vector<Piece>* out) {
    out_ = out;
    std::string_view x = piece.text;
    if (held_ > 0) x = Resume(x);
    if (x.empty()) return;
    if (piece.dollars == 0) {
      out_->push_back({x, 0});
      return;
    }
    NeedleSearch search(x, needle_);
    const char* pos = x.data();
    for (const char* hit = search.Next(pos); hit != nullptr; hit = search.Next(pos)) {
      Emit(std::string_view(pos, static_cast<size_t>(hit - pos)), false);
      Emit(value_, value_plain_);
      pos = hit + needle_.size();
    }
    uint32_t k = Tail(x, pos);
    Emit(std::string_view(pos, static_cast<size_t>(x.data() + x.size() - pos) - k), false);
    held_ = k;
  }

  // Whether `piece` would come out of Add exactly as it went in: nothing
  // held from before, and no placeholder in it or begun at its end.
  bool Passes(const Piece& piece) const {
    if (held_ > 0) return false;
    if (piece.dollars == 0) return true;
    std::string_view x = piece.text;
    if (piece.dollars > 4 * kSpan) {  // long runs of "$": the guarded search
      return NeedleSearch(x, needle_).Next(x.data()) == nullptr && Tail(x, x.data()) == 0;
    }
    // A placeholder begins at a "$": whole in the piece, or cut by its end.
    const char* end = x.data() + x.size();
    for (const char* p = x.data(); p < x.data() + piece.dollars; ++p) {
      if (*p != '$') {
        p = static_cast<const char*>(
            memchr(p, '$', static_cast<size_t>(x.data() + piece.dollars - p)));
        if (p == nullptr) return true;
      }
      if (memcmp(p, needle_.data(), std::min(needle_.size(), static_cast<size_t>(end - p))) == 0) {
        return false;
      }
    }
    return true;
  }

  // The text is complete: hand on whatever was held back.
  void End(std::vector<Piece>* out) {
    out_ = out;
    Emit(needle_.substr(0, held_), false);
    held_ = 0;
  }

  // Whether bytes are held back, waiting for the next piece.
  bool holding() const { return held_ > 0; }

 private:
  // The length of the longest tail of `x`, from `pos` on, that begins the
  // placeholder: what must be held back for the next piece.
  uint32_t Tail(std::string_view x, const char* pos) const {
    const char* end = x.data() + x.size();
    const char* from = std::max(pos, end - std::min(x.size(), needle_.size() - 1));
    const char* dollar =
        static_cast<const char*>(memchr(from, '$', static_cast<size_t>(end - from)));
    uint32_t k = 0;
    if (dollar != nullptr) {
      for (const char* c = dollar; c < end; ++c) k = Step(k, *c);
    }
    return k;
  }

  // The automaton step: the longest placeholder prefix that ends the text
  // after `k` matched bytes and `b`.
  uint32_t Step(uint32_t k, char b) const {
    while (k > 0 && needle_[k] != b) k = fail_[k];
    return needle_[k] == b ? k + 1 : 0;
  }

  // Goes on with a placeholder begun in an earlier piece, a byte at a time,
  // until it completes or nothing is held back; returns the unused rest.
  std::string_view Resume(std::string_view x) {
    size_t i = 0;
    uint32_t k = held_;
    while (k > 0 && i < x.size()) {
      char b = x[i];
      while (k > 0 && needle_[k] != b) {
        uint32_t f = fail_[k];
        Emit(needle_.substr(0, k - f), false);  // these bytes can no longer start a match
        k = f;
      }
      if (needle_[k] != b) break;  // k is 0 and b begins nothing: it stays in x
      ++i;
      if (++k == needle_.size()) {
        Emit(value_, value_plain_);
        k = 0;
      }
    }
    held_ = k;
    return x.substr(i);
  }

  void Emit(std::string_view s, bool plain) {
    if (!s.empty()) out_->push_back({s, plain ? 0 : s.size()});
  }

  std::string_view needle_;  // views, so a prefix of it is a view too, never a temporary
  std::string_view value_;
  bool value_plain_;
  std::vector<uint32_t> fail_;  // fail_[k]: longest proper border of needle_[0, k)
  std::vector<Piece>* out_ = nullptr;
  uint32_t held_ = 0;
};

ReplaceChain::ReplaceChain() = default;
ReplaceChain::~ReplaceChain() = default;

void ReplaceChain::Build(std::vector<Replacement> entries) {
  entries_ = std::move(entries);
  Restart();
}

void ReplaceChain::Restart() {
  stages_.clear();
  holding_ = 0;
  // Room for the pieces of a usual chunk, so that lists rarely grow.
  pieces_.reserve(256);
  next_pieces_.reserve(256);
  stages_.reserve(entries_.size());
  for (const Replacement& r : entries_) stages_.emplace_back(r);
}

void ReplaceChain::Run(bool end) {
  size_t ahead = holding_;  // of the stages from here on
  for (Stage& stage : stages_) {
    // Plain pieces pass a stage that holds nothing unchanged: once no stage
    // ahead holds anything, the rest of the chain would only copy the list.
    if (!end && ahead == 0 && std::all_of(pieces_.begin(), pieces_.end(), [](const Piece& p) {
          return p.dollars == 0;
        })) {
      return;
    }
    bool held = stage.holding();
    // Most pieces pass a stage unchanged: they go on in runs, copied whole,
    // and the list is rebuilt only where the stage changes something.
    next_pieces_.clear();
    size_t kept = 0;  // pieces_[kept, i) pass unchanged
    for (size_t i = 0; i < pieces_.size(); ++i) {
      if (stage.Passes(pieces_[i])) continue;
      next_pieces_.insert(next_pieces_.end(), pieces_.begin() + kept, pieces_.begin() + i);
      stage.Add(pieces_[i], &next_pieces_);
      kept = i + 1;
    }
    if (kept > 0 || (end && stage.holding())) {
      next_pieces_.insert(next_pieces_.end(), pieces_.begin() + kept, pieces_.end());
      if (end) stage.End(&next_pieces_);
      pieces_.swap(next_pieces_);
    }
    ahead -= held;
    holding_ = holding_ - held + stage.holding();
  }
}

int ReplaceChain::Feed(std::string_view chunk, platform::Sink* out) {
  if (stages_.empty()) {
    out->Add(chunk);
    return out->Flush();
  }
  pieces_.clear();
  // One scan for "$" serves every stage: runs without one are marked plain.
  size_t pos = 0, n = chunk.size();
  while (pos < n) {
    const char* d = static_cast<const char*>(memchr(chunk.data() + pos, '$', n - pos));
    if (d == nullptr) {
      pieces_.push_back({chunk.substr(pos), 0});
      break;
    }
    size_t at = static_cast<size_t>(d - chunk.data());
    if (at > pos) pieces_.push_back({chunk.substr(pos, at - pos), 0});
    size_t scan = at + 1, end = std::min(n, at + kSpan);
    while (scan < end) {
      const char* p = static_cast<const char*>(memchr(chunk.data() + scan, '$', end - scan));
      if (p == nullptr) break;
      scan = static_cast<size_t>(p - chunk.data()) + 1;
      end = std::min(n, scan - 1 + kSpan);
    }
    pieces_.push_back({chunk.substr(at, end - at), scan - at});
    pos = end;
  }
  Run(false);
  for (const Piece& piece : pieces_) out->Add(piece.text);
  return out->Flush();
}

int ReplaceChain::Finish(platform::Sink* out) {
  pieces_.clear();
  Run(true);
  for (const Piece& piece : pieces_) out->Add(piece.text);
  return out->Flush();
}

platform::Error ReplaceInText(std::string* text, std::vector<Replacement> entries) {
  ReplaceChain chain;
  chain.Build(std::move(entries));
  std::string out;
  platform::Sink sink(&out);
  int err = chain.Feed(*text, &sink);
  if (err == 0) err = chain.Finish(&sink);
  if (err != 0) return platform::ErrnoError("replace", err);
  text->swap(out);
  return platform::Error();
}

}  // namespace k8sdeploy

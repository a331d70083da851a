#include "script/k8s-deploy/replace_chain.h"

#include <errno.h>
#include <string.h>

#include <algorithm>
#include <cstdint>
#include <new>

namespace k8sdeploy {
namespace {

// After a "$", the head keeps this many bytes in the same piece, so that a
// usual placeholder reaches every stage whole.
constexpr size_t kSpan = 64;

// A plain loop: find_first_of makes a memchr call per byte.
bool HasBrace(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return c == '$' || c == '{' || c == '}'; });
}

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

// One entry's replace-all. What it holds back is always a prefix of its
// placeholder, so it is kept as a length: no bytes are copied, and pieces
// handed on point into the input, the placeholder or the value.
class Stage : public PieceSink {
 public:
  Stage(const Replacement& r, std::vector<uint32_t> fail)
      : needle_(r.placeholder),
        value_(r.value),
        value_plain_(Plain(r.value)),
        fail_(std::move(fail)) {}

  void Add(Piece piece, std::vector<Piece>* out) override {
    out_ = out;
    std::string_view x = piece.text;
    if (held_ > 0) x = Resume(x);
    if (x.empty()) return;
    if (piece.plain) {
      out_->push_back({x, true});
      return;
    }
    NeedleSearch search(x, needle_);
    const char* pos = x.data();
    for (const char* hit = search.Next(pos); hit != nullptr; hit = search.Next(pos)) {
      Emit(std::string_view(pos, static_cast<size_t>(hit - pos)), false);
      Emit(value_, value_plain_);
      pos = hit + needle_.size();
    }
    // Hold back the longest tail that begins the placeholder.
    const char* end = x.data() + x.size();
    const char* from = std::max(pos, end - std::min(x.size(), needle_.size() - 1));
    const char* dollar =
        static_cast<const char*>(memchr(from, '$', static_cast<size_t>(end - from)));
    uint32_t k = 0;
    if (dollar != nullptr) {
      for (const char* c = dollar; c < end; ++c) k = Step(k, *c);
    }
    Emit(std::string_view(pos, static_cast<size_t>(end - pos) - k), false);
    held_ = k;
  }

  void End(std::vector<Piece>* out) override {
    out_ = out;
    Emit(needle_.substr(0, held_), false);
    held_ = 0;
  }

  bool holding() const override { return held_ > 0; }

 private:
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
    if (!s.empty()) out_->push_back({s, plain});
  }

  std::string_view needle_;  // views, so a prefix of it is a view too, never a temporary
  std::string_view value_;
  bool value_plain_;
  std::vector<uint32_t> fail_;  // fail_[k]: longest proper border of needle_[0, k)
  std::vector<Piece>* out_ = nullptr;
  uint32_t held_ = 0;
};

// The key of an entry: its placeholder without "${" and "}".
std::string_view KeyOf(const Replacement& r) {
  return std::string_view(r.placeholder).substr(2, r.placeholder.size() - 3);
}

// Keys to values in one array of entry numbers, probed linearly: built once
// per run from as many as 100,000 entries, where a map of nodes spends its
// time allocating.
class KeyTable {
 public:
  // Keeps the first entry of a key. May throw std::bad_alloc.
  void Build(const std::vector<Replacement>& entries) {
    entries_ = &entries;
    size_t size = 16;
    while (size < 2 * entries.size()) size *= 2;
    slots_.assign(size, 0);
    mask_ = size - 1;
    for (size_t i = 0; i < entries.size(); ++i) {
      uint32_t& slot = slots_[IndexOf(KeyOf(entries[i]))];
      if (slot == 0) slot = static_cast<uint32_t>(i + 1);
    }
  }

  // The value of `key`, or null.
  const std::string* Find(std::string_view key) const {
    uint32_t slot = slots_[IndexOf(key)];
    return slot == 0 ? nullptr : &(*entries_)[slot - 1].value;
  }

 private:
  // The slot that holds `key`, or the free one where it would go.
  size_t IndexOf(std::string_view key) const {
    size_t i = std::hash<std::string_view>()(key) & mask_;
    while (slots_[i] != 0 && KeyOf((*entries_)[slots_[i] - 1]) != key) i = (i + 1) & mask_;
    return i;
  }

  const std::vector<Replacement>* entries_ = nullptr;
  std::vector<uint32_t> slots_;  // entry number + 1, or 0 for a free slot
  size_t mask_ = 0;
};

// All entries in one pass, where they provably cannot interact: at each
// "${" the key up to the next "}" is looked up. The first entry of a key
// wins, as it takes every occurrence before any later one looks.
class FusedStage : public PieceSink {
 public:
  explicit FusedStage(const std::vector<Replacement>& entries) {
    values_.Build(entries);
    for (const Replacement& r : entries) max_key_ = std::max(max_key_, r.placeholder.size() - 3);
  }

  // Called before each chunk: pieces of the last one have been written.
  void Recycle() { held_copies_.clear(); }

  void Add(Piece piece, std::vector<Piece>* out) override {
    out_ = out;
    std::string_view x = piece.text;
    if (!carry_.empty()) x = Resume(x);
    if (x.empty()) return;
    if (piece.plain) {
      out_->push_back({x, true});
      return;
    }
    size_t pos = 0, i = 0, n = x.size();
    for (;;) {
      const char* d = static_cast<const char*>(memchr(x.data() + i, '$', n - i));
      if (d == nullptr) break;
      size_t at = static_cast<size_t>(d - x.data());
      if (at + 1 == n) {
        Emit(x.substr(pos, at - pos), false);
        carry_.assign(1, '$');  // not assign("$"): a false -Wrestrict in g++ 12 -O3
        return;
      }
      if (x[at + 1] != '{') {
        i = at + 1;
        continue;
      }
      size_t limit = std::min(n, at + 3 + max_key_);
      size_t q = at + 2;
      while (q < limit && !Special(x[q])) ++q;
      if (q == limit) {
        if (limit == n && n - (at + 2) <= max_key_) {
          Emit(x.substr(pos, at - pos), false);
          carry_.assign(x.substr(at));
          return;
        }
      } else if (x[q] == '}') {
        if (const std::string* value = values_.Find(x.substr(at + 2, q - at - 2))) {
          Emit(x.substr(pos, at - pos), false);
          Emit(*value, true);
          pos = i = q + 1;
          continue;
        }
      }
      i = at + 1;
    }
    Emit(x.substr(pos), false);
  }

  void End(std::vector<Piece>* out) override {
    out_ = out;
    EmitCarry();
  }

  bool holding() const override { return !carry_.empty(); }

 private:
  static bool Special(char c) { return c == '$' || c == '{' || c == '}'; }

  // Goes on with a "$" or "${..." that ended an earlier piece.
  std::string_view Resume(std::string_view x) {
    if (carry_ == "$") {
      if (x[0] != '{') {
        EmitCarry();
        return x;
      }
      carry_.push_back('{');
      x.remove_prefix(1);
      if (x.empty()) return x;
    }
    size_t room = max_key_ - (carry_.size() - 2);
    size_t q = 0;
    while (q < x.size() && q <= room && !Special(x[q])) ++q;
    if (q > room) {
      EmitCarry();  // longer than any key
      return x;
    }
    if (q == x.size()) {
      carry_.append(x);  // still open
      return {};
    }
    if (x[q] == '}') {
      carry_.append(x.substr(0, q));
      if (const std::string* value = values_.Find(std::string_view(carry_).substr(2))) {
        carry_.clear();
        Emit(*value, true);
        return x.substr(q + 1);
      }
      carry_.resize(carry_.size() - q);
    }
    EmitCarry();
    return x;
  }

  // The carry's bytes go on as they were; the copy lives until its chunk is out.
  void EmitCarry() {
    if (carry_.empty()) return;
    held_copies_.push_back(std::move(carry_));
    carry_.clear();
    Emit(held_copies_.back(), false);
  }

  void Emit(std::string_view s, bool plain) {
    if (!s.empty()) out_->push_back({s, plain});
  }

  KeyTable values_;
  size_t max_key_ = 0;
  std::string carry_;  // "$" or "${" and part of a key, from an earlier piece
  std::deque<std::string> held_copies_;
  std::vector<Piece>* out_ = nullptr;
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

bool Independent(const std::vector<Replacement>& entries) {
  // longest_after[i]: the longest key after entry i. A value longer than
  // that cannot occur in a later key, which keeps the usual case linear.
  std::vector<size_t> longest_after(entries.size() + 1, 0);
  for (size_t i = entries.size(); i-- > 1;) {
    longest_after[i - 1] = std::max(longest_after[i], KeyOf(entries[i]).size());
  }
  // Bytes of later keys searched for short values; past it, the sequential
  // stages run rather than a proof that costs more than they do.
  size_t budget = size_t{1} << 22;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (HasBrace(KeyOf(entries[i])) || HasBrace(entries[i].value)) return false;
    if (entries[i].value.size() > longest_after[i]) continue;
    // A value inside a later key could, with the text around it, form that key.
    for (size_t j = i + 1; j < entries.size(); ++j) {
      std::string_view later = KeyOf(entries[j]);
      if (later.size() > budget) return false;
      budget -= later.size();
      if (later.find(entries[i].value) != std::string_view::npos) return false;
    }
  }
  return true;
}

}  // namespace

ReplaceChain::ReplaceChain() = default;
ReplaceChain::~ReplaceChain() = default;

int ReplaceChain::Build(std::vector<Replacement> entries, bool allow_fused) {
  entries_ = std::move(entries);
  allow_fused_ = allow_fused;
  return Restart();
}

int ReplaceChain::Restart() {
  try {
    stages_.clear();
    holding_ = 0;
    // Room for the pieces of a usual chunk, so that lists rarely grow.
    pieces_.clear();
    pieces_.reserve(256);
    next_pieces_.clear();
    next_pieces_.reserve(256);
    fused_ = allow_fused_ && !entries_.empty() && Independent(entries_);
    if (fused_) {
      stages_.push_back(std::make_unique<FusedStage>(entries_));
      return 0;
    }
    stages_.reserve(entries_.size());
    for (const Replacement& r : entries_) {
      stages_.push_back(std::make_unique<Stage>(r, Borders(r.placeholder)));
    }
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
  return 0;
}

void ReplaceChain::Run(bool end) {
  size_t ahead = holding_;  // of the stages from here on
  for (const std::unique_ptr<PieceSink>& stage : stages_) {
    // Plain pieces pass a stage that holds nothing unchanged: once no stage
    // ahead holds anything, the rest of the chain would only copy the list.
    if (!end && ahead == 0 &&
        std::all_of(pieces_.begin(), pieces_.end(), [](const Piece& p) { return p.plain; })) {
      return;
    }
    bool held = stage->holding();
    next_pieces_.clear();
    for (const Piece& piece : pieces_) stage->Add(piece, &next_pieces_);
    if (end) stage->End(&next_pieces_);
    pieces_.swap(next_pieces_);
    ahead -= held;
    holding_ = holding_ - held + stage->holding();
  }
}

int ReplaceChain::Feed(std::string_view chunk, platform::Sink* out) {
  if (fused_) static_cast<FusedStage*>(stages_[0].get())->Recycle();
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
      pieces_.push_back({chunk.substr(pos), true});
      break;
    }
    size_t at = static_cast<size_t>(d - chunk.data());
    if (at > pos) pieces_.push_back({chunk.substr(pos, at - pos), true});
    size_t scan = at + 1, end = std::min(n, at + kSpan);
    while (scan < end) {
      const char* p = static_cast<const char*>(memchr(chunk.data() + scan, '$', end - scan));
      if (p == nullptr) break;
      scan = static_cast<size_t>(p - chunk.data()) + 1;
      end = std::min(n, scan - 1 + kSpan);
    }
    pieces_.push_back({chunk.substr(at, end - at), false});
    pos = end;
  }
  Run(false);
  for (const Piece& piece : pieces_) out->Add(piece.text);
  return out->Flush();
}

int ReplaceChain::Finish(platform::Sink* out) {
  if (fused_) static_cast<FusedStage*>(stages_[0].get())->Recycle();
  pieces_.clear();
  Run(true);
  for (const Piece& piece : pieces_) out->Add(piece.text);
  return out->Finish();
}

platform::Error ReplaceInText(std::string* text, std::vector<Replacement> entries) {
  ReplaceChain chain;
  if (int err = chain.Build(std::move(entries))) return platform::ErrnoError("replace", err);
  std::string out;
  platform::Sink sink(&out);
  int err = chain.Feed(*text, &sink);
  if (err == 0) err = chain.Finish(&sink);
  if (err != 0) return platform::ErrnoError("replace", err);
  text->swap(out);
  return platform::Error();
}

}  // namespace k8sdeploy

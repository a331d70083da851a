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

bool HasBrace(std::string_view s) { return s.find_first_of("${}") != std::string_view::npos; }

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
  Stage(const Replacement& r, std::vector<uint32_t> fail, PieceSink* next)
      : needle_(r.placeholder),
        value_(r.value),
        value_plain_(Plain(r.value)),
        fail_(std::move(fail)),
        next_(next) {}

  void Add(Piece piece) override {
    std::string_view x = piece.text;
    if (held_ > 0) x = Resume(x);
    if (x.empty()) return;
    if (piece.plain) {
      next_->Add({x, true});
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

  void End() override {
    Emit(needle_.substr(0, held_), false);
    held_ = 0;
    next_->End();
  }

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
    if (!s.empty()) next_->Add({s, plain});
  }

  std::string_view needle_;  // views, so a prefix of it is a view too, never a temporary
  std::string_view value_;
  bool value_plain_;
  std::vector<uint32_t> fail_;  // fail_[k]: longest proper border of needle_[0, k)
  PieceSink* next_;
  uint32_t held_ = 0;
};

// All entries in one pass, where they provably cannot interact: at each
// "${" the key up to the next "}" is looked up. The first entry of a key
// wins, as it takes every occurrence before any later one looks.
class FusedStage : public PieceSink {
 public:
  FusedStage(const std::vector<Replacement>& entries, PieceSink* next) : next_(next) {
    for (const Replacement& r : entries) {
      std::string_view key(r.placeholder.data() + 2, r.placeholder.size() - 3);
      values_.emplace(key, r.value);  // keeps the first entry of a key
      max_key_ = std::max(max_key_, key.size());
    }
  }

  // Called before each chunk: pieces of the last one have been written.
  void Recycle() { held_copies_.clear(); }

  void Add(Piece piece) override {
    std::string_view x = piece.text;
    if (!carry_.empty()) x = Resume(x);
    if (x.empty()) return;
    if (piece.plain) {
      next_->Add({x, true});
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
        auto it = values_.find(x.substr(at + 2, q - at - 2));
        if (it != values_.end()) {
          Emit(x.substr(pos, at - pos), false);
          Emit(it->second, true);
          pos = i = q + 1;
          continue;
        }
      }
      i = at + 1;
    }
    Emit(x.substr(pos), false);
  }

  void End() override {
    EmitCarry();
    next_->End();
  }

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
      auto it = values_.find(std::string_view(carry_).substr(2));
      if (it != values_.end()) {
        carry_.clear();
        Emit(it->second, true);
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
    if (!s.empty()) next_->Add({s, plain});
  }

  std::unordered_map<std::string_view, std::string_view> values_;
  size_t max_key_ = 0;
  std::string carry_;  // "$" or "${" and part of a key, from an earlier piece
  std::deque<std::string> held_copies_;
  PieceSink* next_;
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
  for (size_t i = 0; i < entries.size(); ++i) {
    std::string_view key(entries[i].placeholder.data() + 2, entries[i].placeholder.size() - 3);
    if (HasBrace(key) || HasBrace(entries[i].value)) return false;
    // A value inside a later key could, with the text around it, form that key.
    for (size_t j = i + 1; j < entries.size(); ++j) {
      std::string_view later(entries[j].placeholder.data() + 2, entries[j].placeholder.size() - 3);
      if (later.find(entries[i].value) != std::string_view::npos) return false;
    }
  }
  return true;
}

}  // namespace

// The end of the chain: pieces go to the sink of the current call.
class ReplaceChain::Output : public PieceSink {
 public:
  void Add(Piece piece) override { sink->Add(piece.text); }
  void End() override {}
  platform::Sink* sink = nullptr;
};

ReplaceChain::ReplaceChain() = default;
ReplaceChain::~ReplaceChain() = default;

int ReplaceChain::Build(std::vector<Replacement> entries, bool allow_fused) {
  try {
    entries_ = std::move(entries);
    output_ = std::make_unique<Output>();
    stages_.clear();
    fused_ = allow_fused && !entries_.empty() && Independent(entries_);
    if (fused_) {
      stages_.push_back(std::make_unique<FusedStage>(entries_, output_.get()));
      return 0;
    }
    stages_.resize(entries_.size());
    PieceSink* next = output_.get();
    for (size_t i = entries_.size(); i-- > 0;) {
      stages_[i] = std::make_unique<Stage>(entries_[i], Borders(entries_[i].placeholder), next);
      next = stages_[i].get();
    }
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
  return 0;
}

int ReplaceChain::Feed(std::string_view chunk, platform::Sink* out) {
  output_->sink = out;
  if (fused_) static_cast<FusedStage*>(stages_[0].get())->Recycle();
  if (stages_.empty()) {
    out->Add(chunk);
    return out->Flush();
  }
  PieceSink* first = stages_[0].get();
  // One scan for "$" serves every stage: runs without one are marked plain.
  size_t pos = 0, n = chunk.size();
  while (pos < n) {
    const char* d = static_cast<const char*>(memchr(chunk.data() + pos, '$', n - pos));
    if (d == nullptr) {
      first->Add({chunk.substr(pos), true});
      break;
    }
    size_t at = static_cast<size_t>(d - chunk.data());
    if (at > pos) first->Add({chunk.substr(pos, at - pos), true});
    size_t scan = at + 1, end = std::min(n, at + kSpan);
    while (scan < end) {
      const char* p = static_cast<const char*>(memchr(chunk.data() + scan, '$', end - scan));
      if (p == nullptr) break;
      scan = static_cast<size_t>(p - chunk.data()) + 1;
      end = std::min(n, scan - 1 + kSpan);
    }
    first->Add({chunk.substr(at, end - at), false});
    pos = end;
  }
  return out->Flush();
}

int ReplaceChain::Finish(platform::Sink* out) {
  output_->sink = out;
  if (fused_) static_cast<FusedStage*>(stages_[0].get())->Recycle();
  if (!stages_.empty()) stages_[0]->End();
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

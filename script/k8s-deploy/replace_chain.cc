#include "script/k8s-deploy/replace_chain.h"

#include <errno.h>
#include <string.h>

#include <algorithm>
#include <cstdint>
#include <new>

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
// that produced it has gone to the sink. What it holds back is always a prefix
// of its placeholder, so it is kept as a length: no bytes are copied, and
// pieces handed on point into the input, the placeholder or the value.
class Stage {
 public:
  explicit Stage(const Replacement& r)
      : needle_(r.placeholder), value_(r.value), value_plain_(Plain(r.value)) {}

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
    // Made on first use: most stages of a long entry list never get here.
    if (fail_.empty()) fail_ = Borders(needle_);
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
  // only while the bytes it has matched reach back before `x`: once they
  // lie in `x`, the search over it finds what follows. Returns the rest of
  // `x` from there.
  std::string_view Resume(std::string_view x) {
    size_t i = 0;
    uint32_t k = held_;
    while (k > i && i < x.size()) {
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
    if (k > i) {  // all of x matched on, after bytes held from before
      held_ = k;
      return {};
    }
    held_ = 0;
    return x.substr(i - k);
  }

  void Emit(std::string_view s, bool plain) {
    if (!s.empty()) out_->push_back({s, plain ? 0 : s.size()});
  }

  std::string_view needle_;  // views, so a prefix of it is a view too, never a temporary
  std::string_view value_;
  bool value_plain_;
  // fail_[k]: longest proper border of needle_[0, k); Resume needs it only
  // after Tail has held bytes back.
  mutable std::vector<uint32_t> fail_;
  std::vector<Piece>* out_ = nullptr;
  uint32_t held_ = 0;
};

ReplaceChain::ReplaceChain() = default;
ReplaceChain::~ReplaceChain() = default;

void ReplaceChain::Build(std::vector<Replacement> entries) {
  entries_ = std::move(entries);
  prefix_ = SIZE_MAX;
  for (const Replacement& r : entries_) prefix_ = std::min(prefix_, r.placeholder.size());
  size_t slots = 2;
  while (slots < 2 * entries_.size()) slots *= 2;
  slots_.assign(slots, 0);
  firsts_.clear();
  std::vector<uint32_t> key_of(entries_.size());
  for (uint32_t i = 0; i < entries_.size(); ++i) {
    size_t at = Slot(Key(i));
    if (slots_[at] == 0) {
      firsts_.push_back(i);
      slots_[at] = static_cast<uint32_t>(firsts_.size());
    }
    key_of[i] = slots_[at] - 1;
  }
  // Each key's stages, grouped in stage order.
  starts_.assign(firsts_.size() + 1, 0);
  for (uint32_t k : key_of) ++starts_[k + 1];
  for (size_t k = 1; k < starts_.size(); ++k) starts_[k] += starts_[k - 1];
  std::vector<uint32_t> fill(starts_.begin(), starts_.end() - 1);
  members_.resize(entries_.size());
  for (uint32_t i = 0; i < entries_.size(); ++i) members_[fill[key_of[i]]++] = i;
  Restart();
}

std::string_view ReplaceChain::Key(size_t stage) const {
  return std::string_view(entries_[stage].placeholder).substr(0, prefix_);
}

size_t ReplaceChain::Slot(std::string_view key) const {
  size_t mask = slots_.size() - 1;
  for (size_t at = std::hash<std::string_view>()(key) & mask;; at = (at + 1) & mask) {
    if (slots_[at] == 0 || Key(firsts_[slots_[at] - 1]) == key) return at;
  }
}

void ReplaceChain::Restart() {
  stages_.clear();
  stages_.reserve(entries_.size());
  for (const Replacement& r : entries_) stages_.emplace_back(r);
  holding_.assign((entries_.size() + 63) / 64, 0);
  holders_ = 0;
}

size_t ReplaceChain::Next(const Piece& piece, size_t from) const {
  size_t next = stages_.size();
  for (size_t i = from; holders_ > 0 && i < next;) {
    uint64_t bits = holding_[i / 64] >> (i % 64);
    if (bits != 0) {
      next = std::min(next, i + static_cast<size_t>(__builtin_ctzll(bits)));
      break;
    }
    i = (i / 64 + 1) * 64;
  }
  // Long runs of "$" are left to every stage's guarded search.
  if (piece.dollars > 4 * kSpan) return std::min(next, from);
  const std::string_view text = piece.text;
  for (size_t at = 0; at < piece.dollars && from < next; ++at) {
    const char* d = static_cast<const char*>(memchr(text.data() + at, '$', piece.dollars - at));
    if (d == nullptr) break;
    at = static_cast<size_t>(d - text.data());
    std::string_view head = text.substr(at, prefix_);
    if (head.size() < prefix_) return from;  // cut short by the piece's end: it may begin any
    size_t slot = Slot(head);
    if (slots_[slot] == 0) continue;
    auto first = members_.begin() + starts_[slots_[slot] - 1];
    auto last = members_.begin() + starts_[slots_[slot]];
    auto hit = std::lower_bound(first, last, from);
    if (hit != last) next = std::min(next, size_t{*hit});
  }
  return next;
}

void ReplaceChain::Pass(Piece piece, size_t from, platform::Sink* out) {
  todo_.clear();
  todo_.emplace_back(piece, from);
  while (!todo_.empty()) {
    auto [p, at] = todo_.back();
    todo_.pop_back();
    size_t i = Next(p, at);
    if (i == stages_.size()) {
      out->Add(p.text);
      continue;
    }
    Stage& stage = stages_[i];
    bool held = stage.holding();
    if (stage.Passes(p)) {  // only its first bytes were alike
      todo_.emplace_back(p, i + 1);
      continue;
    }
    made_.clear();
    stage.Add(p, &made_);
    for (size_t k = made_.size(); k-- > 0;) todo_.emplace_back(made_[k], i + 1);
    if (held != stage.holding()) {
      holding_[i / 64] ^= uint64_t{1} << (i % 64);
      holders_ += held ? -1 : 1;
    }
  }
}

int ReplaceChain::Feed(std::string_view chunk, platform::Sink* out) {
  if (stages_.empty()) {
    out->Add(chunk);
    return out->error();
  }
  // One scan for "$" serves every stage: runs without one are marked plain.
  size_t pos = 0, n = chunk.size();
  while (pos < n) {
    const char* d = static_cast<const char*>(memchr(chunk.data() + pos, '$', n - pos));
    if (d == nullptr) {
      Pass({chunk.substr(pos), 0}, 0, out);
      break;
    }
    size_t at = static_cast<size_t>(d - chunk.data());
    if (at > pos) Pass({chunk.substr(pos, at - pos), 0}, 0, out);
    size_t scan = at + 1, end = std::min(n, at + kSpan);
    while (scan < end) {
      const char* p = static_cast<const char*>(memchr(chunk.data() + scan, '$', end - scan));
      if (p == nullptr) break;
      size_t next = static_cast<size_t>(p - chunk.data());
      // Dense placeholders are cut into pieces of about two spans, each
      // looked up once per stage that changes it, but only where the last
      // "$" before the cut is followed by a whole index key: "$"s closer
      // together than any placeholder is long stay one piece.
      if (next - at >= 2 * kSpan && next - (scan - 1) >= prefix_) {
        end = next;
        break;
      }
      scan = next + 1;
      end = std::min(n, next + kSpan);
    }
    Pass({chunk.substr(at, end - at), scan - at}, 0, out);
    pos = end;
  }
  return out->error();
}

int ReplaceChain::Finish(platform::Sink* out) {
  // Each stage hands on what it held back to the stages after it, in order,
  // so that a later one still holding has seen all of it before its turn.
  for (size_t i = 0; holders_ > 0 && i < stages_.size(); ++i) {
    if (!stages_[i].holding()) continue;
    std::vector<Piece> held;
    stages_[i].End(&held);
    holding_[i / 64] ^= uint64_t{1} << (i % 64);
    --holders_;
    for (const Piece& piece : held) Pass(piece, i + 1, out);
  }
  return out->Flush();
}

int ReplaceInText(std::string* text, std::vector<Replacement> entries) {
  if (entries.empty()) return 0;
  try {
    ReplaceChain chain;
    chain.Build(std::move(entries));
    std::string out;
    // Room for the usual growth: values a little longer than their keys.
    platform::ReserveText(&out, text->size() + text->size() / 8 + 4096);
    platform::Sink sink(&out);
    int err = 0;
    for (size_t at = 0; err == 0 && at < text->size(); at += platform::Sink::kBlockSize) {
      err = chain.Feed(std::string_view(*text).substr(at, platform::Sink::kBlockSize), &sink);
    }
    if (err == 0) err = chain.Finish(&sink);
    if (err != 0) return err;
    text->swap(out);
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
  return 0;
}

}  // namespace k8sdeploy

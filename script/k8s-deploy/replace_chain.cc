#include "script/k8s-deploy/replace_chain.h"

#include <errno.h>
#include <string.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <new>
#include <string_view>

#include "platform/base/fd.h"

namespace k8sdeploy {
namespace {

constexpr size_t kNone = SIZE_MAX;

// Finds a needle left to right. Its first byte ("$") is rare in manifests, so
// memchr to it and compare is fastest; if false starts pile up, the rest of
// the text goes to memmem, whose worst case stays linear.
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

// One entry's replace-all over `text` into *out; false, with *out untouched,
// when the text holds no placeholder of it.
bool ReplaceAll(std::string_view text, const Replacement& r, std::string* out) {
  NeedleSearch search(text, r.placeholder);
  const char* pos = text.data();
  const char* hit = search.Next(pos);
  if (hit == nullptr) return false;
  out->reserve(text.size());
  for (; hit != nullptr; hit = search.Next(pos)) {
    out->append(pos, static_cast<size_t>(hit - pos)).append(r.value);
    pos = hit + r.placeholder.size();
  }
  out->append(pos, static_cast<size_t>(text.data() + text.size() - pos));
  return true;
}

// The placeholders in byte order, walked from a "$" of the text one byte at
// a time: the entries still to run whose placeholder begins there, and how
// far the text goes on as the start of a longer one. Shared bytes cost one
// comparison, so one short key among long ones costs no more than another.
class Index {
 public:
  // `budget`: how many bytes the values' own replaced texts may take.
  Index(const std::vector<Replacement>& entries, size_t budget)
      : entries_(entries), order_(entries.size()), put_(entries.size()) {
    for (uint32_t e = 0; e < order_.size(); ++e) {
      order_[e] = e;
      longest_ = std::max(longest_, Key(e).size());
    }
    // Stable: equal placeholders stay in list order, the first to run first.
    std::ranges::stable_sort(order_, {}, [this](uint32_t e) { return Key(e); });
    // What each entry puts in, as the entries after it leave it; last first,
    // since each may hold later ones' placeholders.
    for (size_t e = entries.size(); e-- > 0;) {
      std::string_view v = entries[e].value;
      if (v.find('$') == v.npos) {
        put_[e] = v;
        continue;
      }
      std::string out;
      size_t through;
      if (Fuse(v, e + 1, &out, &through, budget) != v.size() || out.size() > budget || Open(v)) {
        continue;
      }
      budget -= out.size();
      put_[e] = out == v ? v : std::string_view(made_.emplace_back(std::move(out)));
    }
  }

  struct Walk {
    size_t entry = kNone;  // the first one from `pending` on that begins the text
    size_t reach = 0;      // the longest start of the text that a longer placeholder begins with
  };
  Walk From(std::string_view s, size_t pending) const {
    Walk w;
    auto lo = order_.begin(), hi = order_.end();
    for (size_t d = 0; lo != hi; ++d) {
      // [lo, hi): the placeholders beginning with s[0, d), any equal to it first.
      if (Key(*lo).size() == d) {
        auto equal = std::ranges::partition_point(
            lo, hi, [this, d](uint32_t e) { return Key(e).size() == d; });
        if (auto first = std::lower_bound(lo, equal, pending); first != equal) {
          w.entry = std::min<size_t>(w.entry, *first);
        }
        if ((lo = equal) == hi) break;
      }
      w.reach = d;
      if (d == s.size()) break;
      auto byte = [this, d](uint32_t e) { return static_cast<unsigned char>(Key(e)[d]); };
      unsigned char c = static_cast<unsigned char>(s[d]);
      if (byte(*lo) == byte(*(hi - 1))) {
        if (byte(*lo) != c) break;
      } else {
        auto [first, last] = std::ranges::equal_range(lo, hi, c, {}, byte);
        lo = first, hi = last;
      }
    }
    return w;
  }

  // Appends `text` to *out with the entries from `pending` on applied in
  // one scan, as far as that gives what their in-order passes give: while
  // each value put in is final (see put_) and no placeholder begun at a "$"
  // may run into a later one that changes, or on into the value put there.
  // Returns where it stopped (text.size() if it did not), with *through
  // the entry whose placeholder stopped it; from there on nothing has gone
  // out, and no placeholder begun before reaches it. It also stops where
  // *out would exceed `limit`.
  size_t Fuse(std::string_view text, size_t pending, std::string* out, size_t* through,
              size_t limit = SIZE_MAX) const {
    // Text before `copied` has gone out; a placeholder begun at an earlier
    // "$" may still reach any byte before `touched`.
    size_t copied = 0, touched = 0, from = 0, from_out = out->size();
    const char* end = text.data() + text.size();
    for (const char* d = text.data();
         (d = static_cast<const char*>(memchr(d, '$', static_cast<size_t>(end - d)))) != nullptr;
         ++d) {
      size_t q = static_cast<size_t>(d - text.data());
      Walk w = From(text.substr(q), pending);
      if (q >= touched) {  // nothing before depends on what follows
        out->append(text.substr(copied, q - copied));
        copied = from = q;
        from_out = out->size();
      }
      if (w.entry != kNone) {
        std::string_view put = put_[w.entry];
        if (put.data() == nullptr || out->size() + put.size() > limit ||
            (q < touched && (q < copied || !Unmoved(text.substr(from, q - from), put)))) {
          out->resize(from_out);
          *through = w.entry;
          return from;
        }
        out->append(text.substr(copied, q - copied)).append(put);
        copied = q + Key(w.entry).size();
      }
      touched = std::max(touched, q + w.reach + 1);
    }
    out->append(text.substr(copied));
    return text.size();
  }

 private:
  std::string_view Key(size_t e) const { return entries_[e].placeholder; }
  // Whether putting `put` after `before` leaves every placeholder that may
  // begin at a "$" of `before` as it was: none goes on into put's first byte.
  bool Unmoved(std::string_view before, std::string_view put) const {
    if (put.empty()) return false;
    for (size_t at = before.size() - std::min(before.size(), longest_); at < before.size(); ++at) {
      if (before[at] != '$') continue;
      std::string s(before.substr(at));
      Walk w = From(s += put[0], 0);
      if (w.entry != kNone || w.reach == s.size()) return false;
    }
    return true;
  }
  // Whether a "$" of `s` may begin a placeholder with the text after it.
  bool Open(std::string_view s) const {
    for (size_t at = s.find('$'); at != s.npos; at = s.find('$', at + 1)) {
      if (at + From(s.substr(at), 0).reach == s.size()) return true;
    }
    return false;
  }

  const std::vector<Replacement>& entries_;
  std::vector<uint32_t> order_;  // 32 bits: no memory holds 2^32 entries
  size_t longest_ = 0;           // the longest placeholder
  // put_[e]: entry e's value with the entries after it applied, which no
  // later entry changes, so the scan puts it in whole and goes on; null
  // where that cannot be said: the value would begin a placeholder with the
  // text after it, or the entries act on each other within it.
  std::vector<std::string_view> put_;
  std::deque<std::string> made_;  // the values the entries after them changed
};

}  // namespace

int ReplaceInText(std::string* text, std::vector<Replacement> entries) try {
  if (entries.empty()) return 0;
  // The values' replaced texts may take a quarter of the text's size more.
  const Index index(entries, (1 << 20) + text->size() / 4);
  std::string out, rest;
  // Room for values an eighth longer in all than their placeholders: a
  // string outgrowing its room is copied whole into one twice its size.
  platform::ReserveText(&out, text->size() + text->size() / 8 + 4096);
  std::string_view left = *text;
  for (size_t next = 0;;) {
    size_t through = 0;
    size_t cut = index.Fuse(left, next, &out, &through);
    if (cut == left.size()) break;
    // The entries up to the one that stopped the scan, one by one over the
    // rest; the scan then goes on with the entries after them.
    for (left = left.substr(cut); next <= through; ++next) {
      std::string passed;
      if (ReplaceAll(left, entries[next], &passed)) left = rest = std::move(passed);
    }
  }
  text->swap(out);
  return 0;
} catch (const std::bad_alloc&) {
  return ENOMEM;
}

}  // namespace k8sdeploy

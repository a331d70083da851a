// Compares the substitution with a deliberately simple version of the same
// rules (each entry's replace-all in turn over the whole text) on random
// texts, keys and values: short keys among long ones, keys longer than 64
// bytes sharing long first bytes, values that hold or begin other entries'
// placeholders, and texts made of the placeholders, their near misses and
// runs of "$".
#include <stddef.h>
#include <stdint.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "script/k8s-deploy/replace_chain.h"

namespace {

// Reads the input a byte at a time; zeros once it runs out.
class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Next() { return pos_ < size_ ? data_[pos_++] : 0; }
  bool empty() const { return pos_ >= size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Mostly the bytes that matter to placeholders, sometimes any byte.
char Pick(Bytes& in, bool braces) {
  static const char kWith[] = "${}${}ab";
  static const char kWithout[] = "abcabcab";
  uint8_t b = in.Next();
  if (b >= 0xf0) return static_cast<char>(in.Next());
  return (braces ? kWith : kWithout)[b % 8];
}

// `len` picked bytes, or with a high first byte an entry's placeholder, or
// the first bytes of one (a near miss, or the start of one that the text
// after it completes).
std::string Text(Bytes& in, size_t len, bool braces,
                 const std::vector<k8sdeploy::Replacement>& entries) {
  std::string s;
  for (size_t i = 0; i < len && !in.empty(); ++i) {
    uint8_t b = in.Next();
    if (b >= 0xc0 && !entries.empty()) {
      const std::string& p = entries[in.Next() % entries.size()].placeholder;
      s += b >= 0xe0 ? p : p.substr(0, in.Next() % (p.size() + 1));
    } else {
      s.push_back(b >= 0x60 ? Pick(in, braces) : "${}$ab"[b % 6]);
    }
  }
  return s;
}

// Each entry's replace-all in turn; false if the text grows past 1 MB (a
// value holding several later placeholders doubles it at every step).
bool InOrder(std::string& text, const std::vector<k8sdeploy::Replacement>& entries) {
  for (const auto& e : entries) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
      if (text.compare(i, e.placeholder.size(), e.placeholder) == 0) {
        out += e.value;
        i += e.placeholder.size();
      } else {
        out += text[i++];
      }
    }
    text = out;
    if (text.size() > (1 << 20)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes in(data, size);
  uint8_t head = in.Next();
  bool braces = (head & 0x80) != 0;  // keys and values with "$", "{", "}" or without
  size_t count = head % 12 + 1;
  // Long keys share a stem, so that they differ only past 64 bytes.
  const std::string stem(64 + in.Next() % 32, 'L');
  std::vector<k8sdeploy::Replacement> entries;
  for (size_t i = 0; i < count; ++i) {
    uint8_t b = in.Next();
    std::string key = b >= 0xe0 ? stem.substr(0, 60 + b % 40) : "";
    key += Text(in, b % 6, braces, {});
    entries.push_back({"${" + key + "}", ""});
  }
  // Values may hold any entry's placeholder, earlier or later, or its start.
  for (auto& e : entries) e.value = Text(in, in.Next() % 8, braces, entries);
  std::string text = Text(in, SIZE_MAX, true, entries);
  // Longer texts from short inputs: the same text several times over.
  for (int i = head % 3; i > 0 && text.size() < 5000; --i) text += text;

  std::string want = text;
  if (!InOrder(want, entries)) return 0;
  if (k8sdeploy::ReplaceInText(&text, entries) != 0 || text != want) abort();
  return 0;
}

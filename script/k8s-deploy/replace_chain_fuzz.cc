// Compares the chunked chain of replace-all stages with a deliberately
// simple whole-text version of the same rules, on random texts, keys and
// values cut into chunks of random sizes.
#include <stddef.h>
#include <stdint.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/base/file.h"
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

std::string Text(Bytes& in, size_t len, bool braces) {
  std::string s;
  for (size_t i = 0; i < len; ++i) s.push_back(Pick(in, braces));
  return s;
}

// Each entry in turn over the whole text: scan from the start, replace an
// occurrence and go on right after it.
std::string Reference(std::string text, const std::vector<k8sdeploy::Replacement>& entries) {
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
  }
  return text;
}

std::string Chained(const std::string& text, const std::vector<k8sdeploy::Replacement>& entries,
                    const std::vector<size_t>& cuts) {
  k8sdeploy::ReplaceChain chain;
  chain.Build(entries);
  // A file sink, as the write-back uses: it takes the pieces only once each
  // chunk has passed the whole chain, so a piece that does not live that
  // long shows.
  static const int fd = memfd_create("chained", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) abort();
  platform::Sink sink(fd);
  size_t pos = 0;
  for (size_t i = 0; pos < text.size(); ++i) {
    size_t n = cuts[i % cuts.size()];
    if (chain.Feed(std::string_view(text).substr(pos, n), &sink) != 0) abort();
    pos += n;
  }
  if (chain.Finish(&sink) != 0) abort();
  std::string out(static_cast<size_t>(lseek(fd, 0, SEEK_CUR)), '\0');
  if (pread(fd, out.data(), out.size(), 0) != static_cast<ssize_t>(out.size())) abort();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes in(data, size);
  uint8_t head = in.Next();
  bool braces = (head & 0x80) != 0;  // keys and values with "$", "{", "}" or without
  size_t count = head % 6 + 1;
  std::vector<size_t> cuts;
  for (int i = 0, n = in.Next() % 4 + 1; i < n; ++i) {
    uint8_t c = in.Next();
    cuts.push_back(c < 0x80 ? c % 9 + 1 : c * 97u % 70000 + 1);  // 1 byte to beyond a chunk
  }
  std::vector<k8sdeploy::Replacement> entries;
  for (size_t i = 0; i < count; ++i) {
    size_t key_len = in.Next() % 6, value_len = in.Next() % 10;
    std::string key = Text(in, key_len, braces);
    entries.push_back({"${" + key + "}", Text(in, value_len, braces)});
  }
  std::string text;
  while (!in.empty()) text.push_back(Pick(in, true));
  // Longer texts from short inputs: the same text several times over.
  for (int i = head % 3; i > 0 && text.size() < 5000; --i) text += text;

  std::string want = Reference(text, entries);
  if (Chained(text, entries, cuts) != want) abort();
  return 0;
}

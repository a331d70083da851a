#include "script/k8s-deploy/replace_chain.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace k8sdeploy {
namespace {

// The text fed in chunks of `chunk` bytes.
std::string Chained(const std::string& text, const std::vector<Replacement>& entries,
                    size_t chunk) {
  ReplaceChain chain;
  chain.Build(entries);
  // A file sink, as the write-back uses: it takes the pieces only once each
  // chunk has passed the whole chain, so a piece that does not live that
  // long shows.
  int fd = memfd_create("chained", MFD_CLOEXEC);
  EXPECT_GE(fd, 0);
  platform::Sink sink(fd);
  for (size_t pos = 0; pos < text.size(); pos += chunk) {
    EXPECT_EQ(chain.Feed(std::string_view(text).substr(pos, chunk), &sink), 0);
  }
  EXPECT_EQ(chain.Finish(&sink), 0);
  std::string out(static_cast<size_t>(lseek(fd, 0, SEEK_END)), '\0');
  EXPECT_EQ(pread(fd, out.data(), out.size(), 0), static_cast<ssize_t>(out.size()));
  close(fd);
  return out;
}

// Every chunk size from 1 byte to the whole text, so that each placeholder
// is split at every offset.
void ExpectAtEverySplit(const std::string& text, const std::vector<Replacement>& entries,
                        const std::string& want) {
  for (size_t chunk = 1; chunk <= text.size(); ++chunk) {
    EXPECT_EQ(Chained(text, entries, chunk), want) << "chunk " << chunk;
  }
}

TEST(ReplaceChainTest, PlaceholderSplitAtEveryOffset) {
  ExpectAtEverySplit("a ${IMAGE} b $${IMAGE}$ ${IMAG ${IMAGE}}", {{"${IMAGE}", "nginx"}},
                     "a nginx b $nginx$ ${IMAG nginx}");
}

TEST(ReplaceChainTest, HeldBackBytesOutliveTheirStage) {
  // The value's "$$" is held back by the later stage as a possible start of
  // its placeholder and handed on when it turns out not to be one.
  ExpectAtEverySplit("p: \"${P}\"\ni: ${IMAGE}\n", {{"${P}", "pa$$"}, {"${IMAGE}", "img"}},
                     "p: \"pa$$\"\ni: img\n");
  ExpectAtEverySplit("a $${IMAG$", {{"${IMAGE}", "img"}}, "a $${IMAG$");
}

TEST(ReplaceChainTest, ValueFormsALaterPlaceholderAcrossABoundary) {
  // A's value with the text after it forms "${B}", which B (later) replaces,
  // and "${D}", which D (earlier) never sees.
  ExpectAtEverySplit("x ${A}B} ${A}D}", {{"${D}", "dee"}, {"${A}", "${"}, {"${B}", "bee"}},
                     "x bee ${D}");
  // A's value with the text before it forms the later key.
  ExpectAtEverySplit("${A}${Bx}${B", {{"${A}", "x"}, {"${Bx}", "2"}}, "x2${B");
}

TEST(ReplaceChainTest, KeysHoldingBracesAndEachOther) {
  ExpectAtEverySplit("${${a}a}${}${a}}", {{"${${a}", "1"}, {"${a}}", "2"}, {"${}", "3"}}, "1a}32");
  // A held-back prefix that fails must be handed on and searched again.
  ExpectAtEverySplit("$$$${$${$${$$}", {{"${$$}", "v"}}, "$$$${$${$v");
}

TEST(ReplaceChainTest, PlaceholdersAlikeInTheirFirstBytesOrDense) {
  // Stages are found by the shortest placeholder's length of first bytes:
  // here "${IM" leads to two, and the first entry's value reaches both.
  ExpectAtEverySplit("${IMAGE_TAG}${I}${IMAGE}$${I}",
                     {{"${I}", "${IMAGE_TAG}"}, {"${IMAGE}", "img"}, {"${IMAGE_TAG}", "t"}},
                     "ttimg$t");
  // Placeholders back to back for longer than a piece; B's value is A's
  // placeholder, which A, being earlier, never sees.
  std::string dense, want;
  for (int i = 0; i < 40; ++i) dense += "${A}${B}", want += "1${A}";
  ExpectAtEverySplit(dense, {{"${A}", "1"}, {"${B}", "${A}"}}, want);
}

TEST(ReplaceChainTest, TextWithoutPlaceholdersPassesUnchanged) {
  std::string text(300000, 'y');
  text[123456] = '$';
  text += std::string("\0\xff\r\n", 4);
  for (size_t chunk : {size_t{1} << 16, text.size()}) {
    EXPECT_EQ(Chained(text, {{"${A}", "1"}, {"${B}", "2"}}, chunk), text);
  }
}

TEST(ReplaceChainTest, ParameterFileSizedEntryLists) {
  // As many entries as a large parameter file holds, a stage each; the
  // manifest uses the first and the last.
  const int count = 100000;
  std::vector<Replacement> entries;
  for (int i = 0; i < count; ++i) {
    std::string n = std::to_string(i);
    entries.push_back({"${K" + n + "}", "registry.local/team/service-" + n + ":1.0"});
  }
  const std::string text = "a: ${K0}\nb: ${K99999}\nc: ${K}\n";
  EXPECT_EQ(Chained(text, entries, 5),
            "a: registry.local/team/service-0:1.0\n"
            "b: registry.local/team/service-99999:1.0\nc: ${K}\n");
}

}  // namespace
}  // namespace k8sdeploy

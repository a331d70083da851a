#include "script/k8s-deploy/replace_chain.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace k8sdeploy {
namespace {

// Each entry's replace-all in turn over the whole text.
std::string InOrder(std::string text, const std::vector<Replacement>& entries) {
  for (const Replacement& e : entries) {
    std::string out;
    size_t pos = 0;
    for (size_t hit; (hit = text.find(e.placeholder, pos)) != text.npos;) {
      out.append(text, pos, hit - pos).append(e.value);
      pos = hit + e.placeholder.size();
    }
    text = out.append(text, pos);
  }
  return text;
}

std::string Replaced(std::string text, std::vector<Replacement> entries) {
  EXPECT_EQ(ReplaceInText(&text, std::move(entries)), 0);
  return text;
}

TEST(ReplaceInTextTest, EntriesActOnEachOthersText) {
  struct Case {
    std::string text;
    std::vector<Replacement> entries;
    std::string want;
  } cases[] = {
      {"a ${IMAGE} b $${IMAGE}$ ${IMAG ${IMAGE}}",
       {{"${IMAGE}", "nginx"}},
       "a nginx b $nginx$ ${IMAG nginx}"},
      // A value's "$$" may begin a later placeholder, and is not one.
      {"p: \"${P}\"\ni: ${IMAGE}\n",
       {{"${P}", "pa$$"}, {"${IMAGE}", "img"}},
       "p: \"pa$$\"\ni: img\n"},
      // A's value with the text after it forms "${B}", which B (later)
      // replaces, and "${D}", which D (earlier) never sees.
      {"x ${A}B} ${A}D}", {{"${D}", "dee"}, {"${A}", "${"}, {"${B}", "bee"}}, "x bee ${D}"},
      // A's value with the text before it forms the later key.
      {"${A}${Bx}${B", {{"${A}", "x"}, {"${Bx}", "2"}}, "x2${B"},
      {"${Bx${A}}", {{"${A}", "y"}, {"${Bxy}", "2"}}, "2"},
      {"${Bx${A}}", {{"${Bxy}", "2"}, {"${A}", "y"}}, "${Bxy}"},
      // Placeholders that hold braces and each other: which runs first wins.
      {"${${a}a}${}${a}}", {{"${${a}", "1"}, {"${a}}", "2"}, {"${}", "3"}}, "1a}32"},
      {"${${a}}", {{"${${a}", "1"}, {"${a}}", "2"}}, "1}"},
      {"${${a}}", {{"${a}}", "2"}, {"${${a}", "1"}}, "${2"},
      {"$$$${$${$${$$}", {{"${$$}", "v"}}, "$$$${$${$v"},
      // Placeholders alike in their first bytes; the first entry's value
      // reaches both later ones.
      {"${IMAGE_TAG}${I}${IMAGE}$${I}",
       {{"${I}", "${IMAGE_TAG}"}, {"${IMAGE}", "img"}, {"${IMAGE_TAG}", "t"}},
       "ttimg$t"},
      // The same placeholder twice: the first entry takes every one.
      {"${K}${K}", {{"${K}", "1"}, {"${K}", "2"}}, "11"},
      // An own placeholder put in is not searched again.
      {"${X}${X}}", {{"${X}", "${X}"}}, "${X}${X}}"},
      // A value ending in a later placeholder that, with the text after
      // it, is the start of one that runs before.
      {"${A}c}", {{"${A}", "${B}"}, {"${B}c}", "1"}, {"${B}", "2"}}, "1"},
      // A "$" before a placeholder begins a later one with the value, or
      // with nothing of it.
      {"$${A}", {{"${A}", "{B}"}, {"${B}", "b"}}, "b"},
      {"a$${A} $$${A}", {{"${A}", "v"}, {"${B}", "b"}}, "a$v $$v"},
      // A value ending in "$" begins the text's "{B}" as "${B}".
      {"${A}{B}", {{"${A}", "$"}, {"${B}", "b"}}, "b"},
      // A later entry of the same placeholder searches what the first put in.
      {"$${A}}", {{"${A}", "{A"}, {"${A}", "no"}}, "no"},
      {std::string("\0${K}\xff\r\n", 8),
       {{"${K}", std::string("\0", 1)}},
       std::string("\0\0\xff\r\n", 5)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Replaced(c.text, c.entries), c.want) << c.text;
    EXPECT_EQ(InOrder(c.text, c.entries), c.want) << c.text;  // the cases themselves
  }
}

// Smaller copies of bench/run's shapes, each against the in-order passes.
TEST(ReplaceInTextTest, HostileShapesGiveWhatTheInOrderPassesGive) {
  struct Shape {
    const char* name;
    std::string text;
    std::vector<Replacement> entries;
  };
  std::vector<Shape> shapes;
  auto keyed = [](int count, const std::string& stem, auto value) {
    std::vector<Replacement> entries;
    for (int i = 0; i < count; ++i) {
      entries.push_back({"${" + stem + std::to_string(i) + "}", value(i)});
    }
    return entries;
  };
  auto plain = [](int i) { return "v" + std::to_string(i); };
  {  // many entries each used once, and one short key
    Shape s{"short key", "", keyed(3000, "K", plain)};
    for (int i = 0; i < 3000; ++i) s.text += "${K" + std::to_string(i) + "}\n";
    s.text += "${A}${A${K7}";
    s.entries.push_back({"${A}", "a"});
    shapes.push_back(std::move(s));
  }
  {  // "$${K" over and over; an empty key among the others
    Shape s{"dollars", "", keyed(99, "K", plain)};
    for (int i = 0; i < 5000; ++i) s.text += "$${K";
    s.text += "${K3}${}";
    s.entries.insert(s.entries.begin() + 50, {"${}", "empty"});
    shapes.push_back(std::move(s));
  }
  {  // values that chain into later placeholders, and into earlier ones
    auto next = [](int i) { return "${K" + std::to_string(i * 7 % 500) + "}x"; };
    Shape s{"chained", "", keyed(500, "K", next)};
    for (int i = 0; i < 2000; ++i) s.text += "a: ${K" + std::to_string(i * 13 % 500) + "}\n";
    shapes.push_back(std::move(s));
  }
  {  // values that end in the first bytes of a placeholder
    auto open = [](int i) { return i % 2 ? std::string("$") : "${K" + std::to_string(i + 1); };
    Shape s{"open ends", "", keyed(200, "K", open)};
    for (int i = 0; i < 200; ++i) s.text += "${K" + std::to_string(i) + "}{K" + "1}}\n";
    shapes.push_back(std::move(s));
  }
  {  // keys longer than 64 bytes, and near misses of them
    std::string stem(150, 'P');
    Shape s{"long keys", "", keyed(100, stem, plain)};
    for (int i = 0; i < 300; ++i) {
      s.text += "${" + stem + std::to_string(i % 120) + (i % 3 ? "}" : "") + "$";
      s.text += "${" + stem.substr(0, i % 150) + "$";
    }
    shapes.push_back(std::move(s));
  }
  for (const Shape& s : shapes) {
    EXPECT_EQ(Replaced(s.text, s.entries), InOrder(s.text, s.entries)) << s.name;
  }
}

TEST(ReplaceInTextTest, TextWithoutPlaceholdersPassesUnchanged) {
  std::string text(300000, 'y');
  text[123456] = '$';
  text += std::string("\0\xff\r\n$", 5);
  EXPECT_EQ(Replaced(text, {{"${A}", "1"}, {"${B}", "2"}}), text);
  EXPECT_EQ(Replaced(text, {}), text);
}

TEST(ReplaceInTextTest, ParameterFileSizedEntryLists) {
  // As many entries as a large parameter file holds; the manifest uses the
  // first and the last.
  std::vector<Replacement> entries;
  for (int i = 0; i < 100000; ++i) {
    std::string n = std::to_string(i);
    entries.push_back({"${K" + n + "}", "registry.local/team/service-" + n + ":1.0"});
  }
  EXPECT_EQ(Replaced("a: ${K0}\nb: ${K99999}\nc: ${K}\n", entries),
            "a: registry.local/team/service-0:1.0\n"
            "b: registry.local/team/service-99999:1.0\nc: ${K}\n");
}

TEST(ReplaceInTextTest, RunningOutOfMemoryLeavesTheTextAsItWas) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "an address-space limit starves the sanitizer's own allocator";
#endif
  // In a child, with room for the text but not for its replaced copy.
  std::string text(64 << 20, 'y');
  text.replace(1000, 4, "${A}");
  const std::string before = text;
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    rlim_t limit = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (16 << 20);
    rlimit rl{limit, limit};
    if (setrlimit(RLIMIT_AS, &rl) != 0) _exit(3);
    int err = ReplaceInText(&text, {{"${A}", "1"}});
    _exit(err == ENOMEM && text == before ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace k8sdeploy

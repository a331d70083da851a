// Quotes arbitrary byte strings (without a zero byte, which no argument can
// hold) as the apply command line does, and requires that a POSIX word
// reader gets the original bytes back as exactly the words of the command.
// The reader below is in-process and strict: it refuses anything that could
// expand. A sample of the inputs also runs through the machine's sh, with
// kubectl replaced by a function that prints its arguments, to show the
// reader agrees with a real shell.
//
// The input is the namespace, a zero byte, then the manifest path.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/support/round_trip.h"
#include "platform/base/format.h"
#include "script/k8s-deploy/k8s-deploy.h"

extern char** environ;

namespace {

using Words = std::vector<std::string>;

bool PlainByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '/' || c == '.' || c == ',' || c == ':' || c == '@' || c == '+';
}

// Splits a command line into words by the POSIX rules for blanks, single
// quotes, double quotes and backslashes. Returns nothing for a line that
// holds more than one simple command of literal words: an unquoted operator,
// an expansion, a glob, an unterminated quote.
std::optional<Words> ReadWords(std::string_view line) {
  Words words;
  std::string word;
  bool in_word = false;
  size_t i = 0;
  auto end_word = [&] {
    if (in_word) words.push_back(word);
    word.clear();
    in_word = false;
  };
  while (i < line.size()) {
    char c = line[i++];
    if (c == ' ' || c == '\t') {
      end_word();
    } else if (c == '\'') {
      size_t close = line.find('\'', i);
      if (close == std::string_view::npos) return std::nullopt;
      word.append(line.substr(i, close - i));
      i = close + 1;
      in_word = true;
    } else if (c == '"') {
      in_word = true;
      for (;;) {
        if (i == line.size()) return std::nullopt;
        char d = line[i++];
        if (d == '"') break;
        if (d == '$' || d == '`') return std::nullopt;
        if (d == '\\' && i < line.size() &&
            (line[i] == '$' || line[i] == '`' || line[i] == '"' || line[i] == '\\' ||
             line[i] == '\n')) {
          if (line[i] != '\n') word.push_back(line[i]);
          ++i;
        } else {
          word.push_back(d);
        }
      }
    } else if (c == '\\') {
      if (i == line.size()) return std::nullopt;
      char d = line[i++];
      if (d == '\n') continue;  // a line continuation
      word.push_back(d);
      in_word = true;
    } else if (PlainByte(c)) {
      word.push_back(c);
      in_word = true;
    } else {
      return std::nullopt;
    }
  }
  end_word();
  return words;
}

// The arguments that `sh -c line` passes to kubectl, each ended by a zero byte,
// or nothing if the shell failed.
std::optional<std::string> ShellWords(const std::string& line) {
  std::string script = "kubectl() { printf '%s\\0' \"$@\"; }\n" + line;
  int out[2];
  if (pipe(out) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  const char* argv[] = {"sh", "-c", script.c_str(), nullptr};
  pid_t pid;
  int spawned = posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string got;
  char buf[4096];
  ssize_t n;
  while (spawned == 0 && (n = read(out[0], buf, sizeof buf)) != 0) {
    if (n < 0) continue;  // EINTR; nothing else fails on a pipe we own
    got.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  if (spawned != 0) return std::nullopt;
  int status;
  while (waitpid(pid, &status, 0) < 0) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return got;
}

// One input in sixteen, chosen by its bytes so that a finding reproduces.
bool Sampled(std::string_view input) {
  uint32_t h = 2166136261u;
  for (unsigned char c : input) h = (h ^ c) * 16777619u;
  return h % 16 == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t zero = input.find('\0');
  std::string_view ns = input.substr(0, zero);
  std::string_view path = zero == std::string_view::npos ? "" : input.substr(zero + 1);
  if (path.find('\0') != std::string_view::npos) return -1;  // not an input of this shape

  std::optional<Words> word = ReadWords(platform::ShellQuote(ns));
  fuzz::Require(word && *word == Words{std::string(ns)}, "a quoted value is not its one word");

  const std::string line = k8sdeploy::ApplyCommand(ns, path);
  const Words expected = {"kubectl", "--kubeconfig", "/root/task/config", "-n", std::string(ns),
                          "apply",   "-f",           std::string(path)};
  std::optional<Words> words = ReadWords(line);
  fuzz::Require(words && *words == expected, "the command line does not read as its words");

  if (Sampled(input)) {
    std::string joined;
    for (size_t i = 1; i < expected.size(); ++i) joined.append(expected[i]).push_back('\0');
    std::optional<std::string> from_sh = ShellWords(line);
    fuzz::Require(from_sh.has_value(), "sh failed on the command line");
    fuzz::Require(*from_sh == joined, "sh read other words than the reader");
  }
  return 0;
}

#include "script/k8s-deploy/options/phases.h"

#include <algorithm>
#include <optional>

namespace k8sdeploy {
namespace {

using enum DocumentKind;
constexpr size_t npos = std::string_view::npos;
constexpr std::string_view kBlanks = " \t\r";

bool IsBlank(char c) { return kBlanks.find(c) != npos; }
bool IsSpace(char c) { return IsBlank(c) || c == '\n' || c == '\v' || c == '\f'; }
std::string_view TrimLeft(std::string_view s) {
  return s.substr(std::min(s.find_first_not_of(kBlanks), s.size()));
}
std::string_view TrimRight(std::string_view s) {
  return s.substr(0, s.find_last_not_of(kBlanks) + 1);
}

// kubectl's document separator: "---" and nothing but blanks.
bool IsSeparator(std::string_view line) {
  return line.starts_with("---") && TrimRight(line.substr(3)).empty();
}

// Blanks, or blanks and a comment.
bool IsVoid(std::string_view line) {
  line = TrimLeft(line);
  return line.empty() || line[0] == '#';
}

// The rest of a line after a scalar: nothing, or a comment after a blank.
bool IsTail(std::string_view rest) {
  std::string_view trimmed = TrimLeft(rest);
  return trimmed.empty() || (trimmed[0] == '#' && trimmed.size() < rest.size());
}

std::string_view NextLine(std::string_view& rest) {
  std::string_view line = rest.substr(0, rest.find('\n'));
  rest.remove_prefix(std::min(line.size() + 1, rest.size()));
  return line;
}

// A name or value read the same by every YAML reader: letters, digits and
// ". _ / -", not starting with "-".
bool IsWord(std::string_view s) {
  return !s.empty() && s[0] != '-' &&
         s.find_first_not_of(
             "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._/-") == npos;
}

// The length of the quoted scalar at the front of `s` (s[0] is its quote),
// npos when it does not close in `s`. `exact` says its bytes are its text:
// no escape and no line break.
size_t QuotedLength(std::string_view s, bool& exact) {
  exact = true;
  for (size_t i = 1; i < s.size(); ++i) {
    if (s[i] == '\n' || (s[0] == '"' && s[i] == '\\')) {
      exact = false;
      i += s[i] == '\\';
    } else if (s[i] == s[0]) {
      if (s[0] == '"' || i + 1 == s.size() || s[i + 1] != '\'') return i + 1;
      exact = false;  // '' within single quotes
      ++i;
    }
  }
  return npos;
}

enum Token { kEnd, kOpen, kClose, kComma, kColon, kScalar, kBad };

// Flow-style tokens ("{a: b, c: [d]}"), comments and line breaks skipped.
struct FlowTokens {
  std::string_view text;
  size_t at = 0;
  std::string_view token = {};
  bool exact = false;

  Token Next() {
    auto comment = [&](size_t i) { return text[i] == '#' && (i == 0 || IsSpace(text[i - 1])); };
    while (at < text.size() && (IsSpace(text[at]) || comment(at)))
      at = IsSpace(text[at]) ? at + 1 : std::min(text.find('\n', at), text.size());
    exact = false;
    if (at == text.size()) return kEnd;
    const size_t start = at;
    if (size_t i = std::string_view("{[}],:").find(text[at]); i != npos) {
      token = text.substr(at++, 1);
      return i < 2 ? kOpen : i < 4 ? kClose : i == 4 ? kComma : kColon;
    }
    if (text[at] == '"' || text[at] == '\'') {
      size_t length = QuotedLength(text.substr(at), exact);
      if (length == npos) return kBad;
      token = text.substr(start + 1, length - 2);
      at += length;
      return kScalar;
    }
    // A plain scalar ends at a flow indicator, a ": ", a " #" or the line.
    auto flow = [](char c) { return std::string_view("{[}],").find(c) != npos; };
    while (at < text.size() && text[at] != '\n' && !flow(text[at]) && !comment(at) &&
           !(text[at] == ':' &&
             (at + 1 == text.size() || IsSpace(text[at + 1]) || flow(text[at + 1]))))
      ++at;
    token = TrimRight(text.substr(start, at - start));
    exact = IsWord(token);
    return kScalar;
  }

  // Past the rest of a collection whose opening token was just read, each
  // bracket closed by its own kind.
  bool SkipCollection() {
    std::string closers;
    for (Token type = kOpen; type != kEnd && type != kBad; type = Next()) {
      if (type == kOpen) closers += token[0] == '{' ? '}' : ']';
      if (type != kClose) continue;
      if (token[0] != closers.back()) return false;
      closers.pop_back();
      if (closers.empty()) return true;
    }
    return false;
  }
};

// The top-level "kind" and "apiVersion" as a document's keys give them.
struct Facts {
  std::optional<std::string_view> kind, api;
  bool certain = true;

  // `value` none: there, but not a text read for certain.
  void Add(std::string_view key, std::optional<std::string_view> value) {
    if (key == "<<") certain = false;  // a merge key may bring in either
    if (key != "kind" && key != "apiVersion") return;
    auto& slot = key == "kind" ? kind : api;
    certain = certain && !slot && value;
    slot = value;
  }

  DocumentKind Kind() const {
    if (!certain || !kind || !api) return kOther;
    if (*kind == "Namespace" && *api == "v1") return kNamespace;
    if (*kind == "CustomResourceDefinition" &&
        (*api == "apiextensions.k8s.io/v1" || *api == "apiextensions.k8s.io/v1beta1"))
      return kDefinition;
    return kOther;
  }
};

// A document that is one flow mapping.
DocumentKind FlowKind(std::string_view body) {
  FlowTokens tokens{body};
  Facts facts;
  if (tokens.Next() != kOpen || tokens.token != "{") return kOther;
  for (Token type = tokens.Next(); type != kClose;) {
    if (type != kScalar || !tokens.exact) return kOther;
    std::string_view key = tokens.token;
    if (tokens.Next() != kColon) return kOther;
    type = tokens.Next();
    if (type == kOpen ? !tokens.SkipCollection() : type != kScalar) return kOther;
    facts.Add(key, type == kScalar && tokens.exact ? std::optional(tokens.token) : std::nullopt);
    type = tokens.Next();
    if (type != kComma && type != kClose) return kOther;
    if (type == kComma) type = tokens.Next();
  }
  if (tokens.token != "}" || tokens.Next() != kEnd) return kOther;
  return facts.Kind();
}

// The value of a top-level block key, on its line after the ":": a text
// read for certain, or none. Leaves `facts` uncertain where the value may
// reach past the line at the key's own indent.
std::optional<std::string_view> BlockValue(std::string_view value, Facts& facts) {
  std::string_view v = TrimLeft(value);
  if (v.empty() || v[0] == '#') return std::nullopt;  // on the lines below, indented
  if (std::string_view("\"'{[").find(v[0]) == npos) {
    std::string_view text = TrimRight(v.substr(0, v.find(" #")));
    return IsWord(text) ? std::optional(text) : std::nullopt;
  }
  FlowTokens tokens{v};  // a quoted scalar or a flow collection
  const Token type = tokens.Next();
  if (type == kBad || (type == kOpen && !tokens.SkipCollection()) || !IsTail(v.substr(tokens.at))) {
    facts.certain = false;
    return std::nullopt;
  }
  return type == kScalar && tokens.exact ? std::optional(tokens.token) : std::nullopt;
}

// A block mapping: its keys are the lines at the first line's indent;
// deeper lines (nested values, block scalars) are not read, except that
// one after "kind" or "apiVersion" would carry its value on.
DocumentKind BlockKind(std::string_view body) {
  Facts facts;
  size_t indent = npos;
  std::string_view key;
  while (!body.empty() && facts.certain) {
    std::string_view line = NextLine(body);
    if (IsVoid(line)) continue;
    size_t spaces = line.find_first_not_of(' ');
    if (indent == npos) indent = spaces;
    if (spaces > indent) {
      if (key == "kind" || key == "apiVersion") return kOther;
      continue;
    }
    if (spaces < indent || line[spaces] == '\t') return kOther;
    std::string_view rest = line.substr(spaces);
    if (rest[0] == '"' || rest[0] == '\'') {
      FlowTokens tokens{rest};
      if (tokens.Next() != kScalar || !tokens.exact) return kOther;
      key = tokens.token;
      rest = TrimLeft(rest.substr(tokens.at));
    } else {
      size_t colon = 0;
      while ((colon = rest.find(':', colon)) != npos && colon + 1 < rest.size() &&
             !IsBlank(rest[colon + 1]))
        ++colon;
      key = TrimRight(rest.substr(0, colon));
      if (colon == npos || (!IsWord(key) && key != "<<")) return kOther;
      rest.remove_prefix(colon);
    }
    if (!rest.starts_with(':') || (rest.size() > 1 && !IsBlank(rest[1]))) return kOther;
    facts.Add(key, BlockValue(rest.substr(1), facts));
  }
  return facts.Kind();
}

// The kind of one piece of the manifest, its UTF-8 mark left out.
DocumentKind Kind(std::string_view piece) {
  if (std::string_view rest = piece; IsSeparator(NextLine(rest))) piece = rest;
  // The document's content ends at a "..." line; only comments may follow.
  std::string_view body = piece, first, rest = piece;
  while (!rest.empty()) {
    const size_t at = piece.size() - rest.size();
    const std::string_view line = NextLine(rest);
    if (line.starts_with("---") || line.starts_with("...")) {
      if (line[0] == '-' || !IsTail(line.substr(3))) return kOther;
      body = piece.substr(0, at);
      while (!rest.empty())
        if (!IsVoid(NextLine(rest))) return kOther;
    } else if (first.empty() && !IsVoid(line)) {
      first = line;
    }
  }
  if (first.empty()) return kNone;
  if (first[0] == '%') return kOther;  // a directive
  return TrimLeft(first)[0] == '{' ? FlowKind(body) : BlockKind(body);
}

}  // namespace

std::vector<ManifestDocument> SplitDocuments(std::string_view manifest) {
  const size_t mark = manifest.starts_with("\xEF\xBB\xBF") ? 3 : 0;  // a UTF-8 mark
  // A JSON stream, which kubectl reads as one that no "---" cuts.
  const size_t lead = manifest.find_first_not_of(" \t\r\n\v\f", mark);
  const bool json = lead != npos && manifest[lead] == '{';
  std::vector<ManifestDocument> documents;
  size_t start = 0;
  auto add = [&](size_t end) {
    std::string_view text = manifest.substr(start, end - start);
    documents.push_back({text, Kind(start == 0 ? text.substr(mark) : text)});
    start = end;
  };
  for (std::string_view rest = json ? "" : manifest; !rest.empty();) {
    const size_t at = manifest.size() - rest.size();
    if (IsSeparator(NextLine(rest)) && at > 0) add(at);
  }
  if (start < manifest.size()) add(manifest.size());
  return documents;
}

Phases SplitPhases(std::string_view manifest) {
  Phases phases;
  for (const ManifestDocument& document : SplitDocuments(manifest)) {
    (document.kind == kNamespace || document.kind == kDefinition ? phases.first : phases.second) +=
        document.text;
    if (document.kind == kDefinition) phases.definitions += document.text;
    if (document.kind == kOther) phases.objectsAfter = true;
  }
  return phases;
}

}  // namespace k8sdeploy

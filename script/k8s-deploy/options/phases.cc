#include "script/k8s-deploy/options/phases.h"

#include <optional>

namespace k8sdeploy {
namespace {

constexpr size_t npos = std::string_view::npos;
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool IsSpace(char c) { return IsBlank(c) || c == '\n' || c == '\v' || c == '\f'; }

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  return s;
}

// kubectl's document separator: "---" and nothing but blanks.
bool IsSeparator(std::string_view line) {
  return line.substr(0, 3) == "---" && TrimRight(line.substr(3)).empty();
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
  size_t end = rest.find('\n');
  std::string_view line = rest.substr(0, end);
  rest.remove_prefix(end == npos ? rest.size() : end + 1);
  return line;
}

// A name or value read the same by every YAML reader: letters, digits and
// ". _ / -", not starting with "-".
bool IsWord(std::string_view s) {
  if (s.empty() || s[0] == '-') return false;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '/' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// The length of the quoted scalar at the front of `s` (s[0] is its quote),
// npos when it does not close in `s`. `exact` says its bytes are its text:
// no escape and no line break.
size_t QuotedLength(std::string_view s, bool& exact) {
  exact = true;
  char quote = s[0];
  for (size_t i = 1; i < s.size(); ++i) {
    if (s[i] == '\n' || (quote == '"' && s[i] == '\\')) {
      exact = false;
      if (s[i] == '\\') ++i;
    } else if (s[i] == quote) {
      if (quote == '\'' && i + 1 < s.size() && s[i + 1] == '\'') {
        exact = false;
        ++i;
      } else {
        return i + 1;
      }
    }
  }
  return npos;
}

// Flow-style tokens ("{a: b, c: [d]}"), comments and line breaks skipped.
class FlowTokens {
 public:
  enum Type { kEnd, kOpen, kClose, kComma, kColon, kScalar, kBad };

  explicit FlowTokens(std::string_view text) : text_(text) {}

  Type Next() {
    while (at_ < text_.size()) {
      char c = text_[at_];
      if (IsSpace(c)) {
        ++at_;
      } else if (c == '#' && (at_ == 0 || IsSpace(text_[at_ - 1]))) {
        at_ = text_.find('\n', at_);
        if (at_ == npos) at_ = text_.size();
      } else {
        break;
      }
    }
    exact_ = false;
    if (at_ == text_.size()) return kEnd;
    size_t start = at_;
    char c = text_[at_];
    if (c == '{' || c == '[' || c == '}' || c == ']' || c == ',' || c == ':') {
      token_ = text_.substr(at_++, 1);
      return c == '{' || c == '[' ? kOpen : c == ',' ? kComma : c == ':' ? kColon : kClose;
    }
    if (c == '"' || c == '\'') {
      size_t length = QuotedLength(text_.substr(at_), exact_);
      if (length == npos) return kBad;
      token_ = text_.substr(start + 1, length - 2);
      at_ += length;
      return kScalar;
    }
    // A plain scalar ends at a flow indicator, a ": ", a " #" or the line.
    while (at_ < text_.size()) {
      char d = text_[at_];
      if (d == ',' || d == '[' || d == ']' || d == '{' || d == '}' || d == '\n') break;
      if (d == ':' && (at_ + 1 == text_.size() || IsSpace(text_[at_ + 1]) ||
                       std::string_view(",[]{}").find(text_[at_ + 1]) != npos))
        break;
      if (d == '#' && IsSpace(text_[at_ - 1])) break;
      ++at_;
    }
    token_ = TrimRight(text_.substr(start, at_ - start));
    exact_ = IsWord(token_);
    return kScalar;
  }

  std::string_view token() const { return token_; }
  bool exact() const { return exact_; }
  size_t at() const { return at_; }

  // Past the rest of a collection whose opening token was just read, each
  // bracket closed by its own kind.
  bool SkipCollection() {
    std::string closers;
    do {
      closers += token_[0] == '{' ? '}' : ']';
      Type type;
      while ((type = Next()) != kOpen) {
        if (type == kEnd || type == kBad) return false;
        if (type != kClose) continue;
        if (token_[0] != closers.back()) return false;
        closers.pop_back();
        if (closers.empty()) return true;
      }
    } while (true);
  }

 private:
  std::string_view text_;
  size_t at_ = 0;
  std::string_view token_;
  bool exact_ = false;
};

// The top-level "kind" and "apiVersion" as a document's keys give them.
class Facts {
 public:
  // `value` empty: there, but not a text read for certain.
  void Add(std::string_view key, std::optional<std::string_view> value) {
    if (key == "kind" || key == "apiVersion") {
      auto& slot = key == "kind" ? kind_ : api_;
      if (slot || !value) certain_ = false;
      slot = value;
    } else if (key == "<<") {  // a merge key may bring in either
      certain_ = false;
    }
  }
  void Uncertain() { certain_ = false; }
  bool certain() const { return certain_; }

  DocumentKind Kind() const {
    if (!certain_ || !kind_ || !api_) return DocumentKind::kOther;
    if (*kind_ == "Namespace" && *api_ == "v1") return DocumentKind::kNamespace;
    if (*kind_ == "CustomResourceDefinition" &&
        (*api_ == "apiextensions.k8s.io/v1" || *api_ == "apiextensions.k8s.io/v1beta1"))
      return DocumentKind::kDefinition;
    return DocumentKind::kOther;
  }

 private:
  std::optional<std::string_view> kind_, api_;
  bool certain_ = true;
};

// A document that is one flow mapping.
DocumentKind FlowKind(std::string_view body) {
  FlowTokens tokens(body);
  Facts facts;
  if (tokens.Next() != FlowTokens::kOpen || tokens.token() != "{") return DocumentKind::kOther;
  FlowTokens::Type type = tokens.Next();
  while (type != FlowTokens::kClose) {
    if (type != FlowTokens::kScalar || !tokens.exact()) return DocumentKind::kOther;
    std::string_view key = tokens.token();
    if (tokens.Next() != FlowTokens::kColon) return DocumentKind::kOther;
    type = tokens.Next();
    if (type == FlowTokens::kScalar) {
      facts.Add(key, tokens.exact() ? std::optional(tokens.token()) : std::nullopt);
    } else if (type == FlowTokens::kOpen) {
      facts.Add(key, std::nullopt);
      if (!tokens.SkipCollection()) return DocumentKind::kOther;
    } else {
      return DocumentKind::kOther;
    }
    type = tokens.Next();
    if (type == FlowTokens::kComma) {
      type = tokens.Next();
    } else if (type != FlowTokens::kClose) {
      return DocumentKind::kOther;
    }
  }
  if (tokens.token() != "}" || tokens.Next() != FlowTokens::kEnd) return DocumentKind::kOther;
  return facts.Kind();
}

// The value of a top-level block key, on its line after the ":": a text
// read for certain, or none. Leaves `facts` uncertain where the value may
// reach past the line at the key's own indent.
std::optional<std::string_view> BlockValue(std::string_view value, Facts& facts) {
  std::string_view v = TrimLeft(value);
  if (v.empty() || v[0] == '#') return std::nullopt;  // on the lines below, indented
  if (v[0] == '"' || v[0] == '\'') {
    bool exact;
    size_t length = QuotedLength(v, exact);
    if (length == npos || !IsTail(v.substr(length))) {
      facts.Uncertain();
      return std::nullopt;
    }
    return exact ? std::optional(v.substr(1, length - 2)) : std::nullopt;
  }
  if (v[0] == '{' || v[0] == '[') {
    FlowTokens tokens(v);
    tokens.Next();
    if (!tokens.SkipCollection() || !IsTail(v.substr(tokens.at()))) facts.Uncertain();
    return std::nullopt;
  }
  size_t comment = v.find(" #");
  std::string_view text = TrimRight(v.substr(0, comment));
  if (IsWord(text)) return text;
  return std::nullopt;
}

// A block mapping: its keys are the lines at the first line's indent;
// deeper lines (nested values, block scalars) are not read, except that
// one after "kind" or "apiVersion" would carry its value on.
DocumentKind BlockKind(std::string_view body) {
  Facts facts;
  size_t indent = npos;
  std::string_view key;
  while (!body.empty() && facts.certain()) {
    std::string_view line = NextLine(body);
    if (IsVoid(line)) continue;
    size_t spaces = line.find_first_not_of(' ');
    if (indent == npos) indent = spaces;
    if (spaces > indent) {
      if (key == "kind" || key == "apiVersion") return DocumentKind::kOther;
      continue;
    }
    if (spaces < indent || line[spaces] == '\t') return DocumentKind::kOther;
    std::string_view rest = line.substr(spaces);
    if (rest[0] == '"' || rest[0] == '\'') {
      bool exact;
      size_t length = QuotedLength(rest, exact);
      if (length == npos || !exact) return DocumentKind::kOther;
      key = rest.substr(1, length - 2);
      rest = TrimLeft(rest.substr(length));
      if (rest.empty() || rest[0] != ':') return DocumentKind::kOther;
      rest.remove_prefix(1);
    } else {
      size_t colon = 0;
      while ((colon = rest.find(':', colon)) != npos && colon + 1 < rest.size() &&
             !IsBlank(rest[colon + 1]))
        ++colon;
      if (colon == npos) return DocumentKind::kOther;
      key = TrimRight(rest.substr(0, colon));
      if (!IsWord(key) && key != "<<") return DocumentKind::kOther;
      rest.remove_prefix(colon + 1);
    }
    if (!rest.empty() && !IsBlank(rest[0])) return DocumentKind::kOther;
    facts.Add(key, BlockValue(rest, facts));
  }
  return facts.Kind();
}

// The kind of one piece of the manifest (`first`: the piece at its start).
DocumentKind Kind(std::string_view piece, bool first) {
  if (first && piece.substr(0, kUtf8Mark.size()) == kUtf8Mark)
    piece.remove_prefix(kUtf8Mark.size());
  std::string_view rest = piece;
  if (IsSeparator(NextLine(rest))) piece = rest;
  // The document's content ends at a "..." line; only comments may follow.
  std::string_view body = piece;
  rest = piece;
  while (!rest.empty()) {
    size_t at = piece.size() - rest.size();
    std::string_view line = NextLine(rest);
    if (line.substr(0, 3) != "..." && line.substr(0, 3) != "---") continue;
    if (line.substr(0, 3) == "---" || !IsTail(line.substr(3))) return DocumentKind::kOther;
    body = piece.substr(0, at);
    while (!rest.empty())
      if (!IsVoid(NextLine(rest))) return DocumentKind::kOther;
  }
  rest = body;
  while (!rest.empty()) {
    std::string_view line = NextLine(rest);
    if (IsVoid(line)) continue;
    if (line.substr(0, 1) == "%") return DocumentKind::kOther;  // a directive
    return TrimLeft(line).substr(0, 1) == "{" ? FlowKind(body) : BlockKind(body);
  }
  return DocumentKind::kNone;
}

// A JSON stream, which kubectl reads as one that no "---" cuts.
bool IsOnePiece(std::string_view manifest) {
  if (manifest.substr(0, kUtf8Mark.size()) == kUtf8Mark) manifest.remove_prefix(kUtf8Mark.size());
  size_t at = 0;
  while (at < manifest.size() && IsSpace(manifest[at])) ++at;
  return at < manifest.size() && manifest[at] == '{';
}

}  // namespace

std::vector<ManifestDocument> SplitDocuments(std::string_view manifest) {
  std::vector<ManifestDocument> documents;
  size_t start = 0;
  auto add = [&](size_t end) {
    std::string_view text = manifest.substr(start, end - start);
    documents.push_back({text, Kind(text, start == 0)});
    start = end;
  };
  if (!IsOnePiece(manifest)) {
    for (size_t at = 0; at < manifest.size();) {
      size_t end = manifest.find('\n', at);
      if (end == npos) end = manifest.size();
      if (at > start && IsSeparator(manifest.substr(at, end - at))) add(at);
      at = end + 1;
    }
  }
  if (start < manifest.size()) add(manifest.size());
  return documents;
}

Phases SplitPhases(std::string_view manifest) {
  Phases phases;
  for (const ManifestDocument& document : SplitDocuments(manifest)) {
    const bool first =
        document.kind == DocumentKind::kNamespace || document.kind == DocumentKind::kDefinition;
    (first ? phases.first : phases.second) += document.text;
    if (document.kind == DocumentKind::kDefinition) phases.definitions += document.text;
    if (document.kind == DocumentKind::kOther) phases.objectsAfter = true;
  }
  return phases;
}

}  // namespace k8sdeploy

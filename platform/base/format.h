#ifndef PLATFORM_BASE_FORMAT_H_
#define PLATFORM_BASE_FORMAT_H_

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace platform {

// One operand of a formatted message: a text, an integer or a boolean.
class Operand {
 public:
  Operand(std::string_view text) : value_(std::string(text)) {}  // NOLINT: implicit by design
  Operand(const std::string& text) : value_(text) {}             // NOLINT
  Operand(const char* text) : value_(std::string(text)) {}       // NOLINT
  Operand(bool b) : value_(b) {}                                 // NOLINT
  // A bool matches Operand(bool) as well, which wins as the non-template.
  Operand(std::signed_integral auto i) : value_(static_cast<int64_t>(i)) {}     // NOLINT
  Operand(std::unsigned_integral auto i) : value_(static_cast<uint64_t>(i)) {}  // NOLINT

  // The default text form: a text unchanged, an integer in decimal, true/false.
  std::string Text() const;
  bool is_text() const { return std::holds_alternative<std::string>(value_); }
  bool is_integer() const {
    return std::holds_alternative<int64_t>(value_) || std::holds_alternative<uint64_t>(value_);
  }

 private:
  std::variant<std::string, int64_t, uint64_t, bool> value_;
};

// printf-style formatting with the directives %s, %v, %d and %%. With no
// operands the template is returned unchanged, directives and all. Missing
// operands show as "%!s(MISSING)", unused ones as "%!(EXTRA ...)", and a
// directive that does not fit its operand as "%!d(string=...)".
std::string Format(std::string_view tmpl, std::initializer_list<Operand> args);

// Print-line joining: every operand in its default form, one space between
// every two, and a final line feed.
std::string PrintLine(std::initializer_list<Operand> args);

// `value` as one POSIX shell word: in single quotes, with each single quote
// written as '\''. Nothing else needs escaping inside single quotes.
std::string ShellQuote(std::string_view value);

}  // namespace platform

#endif  // PLATFORM_BASE_FORMAT_H_

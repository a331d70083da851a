#include "platform/base/format.h"

namespace platform {

std::string Operand::Text() const {
  if (const auto* s = std::get_if<std::string>(&value_)) return *s;
  if (const auto* i = std::get_if<int64_t>(&value_)) return std::to_string(*i);
  if (const auto* u = std::get_if<uint64_t>(&value_)) return std::to_string(*u);
  return std::get<bool>(value_) ? "true" : "false";
}

std::string Format(std::string_view tmpl, std::initializer_list<Operand> args) {
  if (args.size() == 0) return std::string(tmpl);
  std::string out;
  out.reserve(tmpl.size() + 64);
  auto next = args.begin();
  for (size_t i = 0; i < tmpl.size(); ++i) {
    if (tmpl[i] != '%') {
      out.push_back(tmpl[i]);
    } else if (++i == tmpl.size()) {
      out.append("%!(NOVERB)");
    } else if (tmpl[i] == '%') {
      out.push_back('%');
    } else if (next == args.end()) {
      out.append("%!").append(1, tmpl[i]).append("(MISSING)");
    } else {
      char verb = tmpl[i];
      const Operand& arg = *next++;
      bool fits =
          verb == 'v' || (verb == 's' && arg.is_text()) || (verb == 'd' && arg.is_integer());
      if (!fits) out.append("%!").append(1, verb).append(arg.is_text() ? "(string=" : "(");
      out.append(arg.Text());
      if (!fits) out.push_back(')');
    }
  }
  for (auto extra = next; extra != args.end(); ++extra) {
    out.append(extra == next ? "%!(EXTRA " : ", ").append(extra->Text());
  }
  if (next != args.end()) out.push_back(')');
  return out;
}

std::string PrintLine(std::initializer_list<Operand> args) {
  std::string out;
  for (const Operand& arg : args) out.append(&arg == args.begin() ? "" : " ").append(arg.Text());
  out.push_back('\n');
  return out;
}

std::string ShellQuote(std::string_view value) {
  std::string word = "'";
  for (char c : value) word.append(c == '\'' ? "'\\''" : std::string_view(&c, 1));
  return word + "'";
}

}  // namespace platform

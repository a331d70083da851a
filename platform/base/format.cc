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
    char c = tmpl[i];
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    if (i + 1 == tmpl.size()) {
      out.append("%!(NOVERB)");
      break;
    }
    char verb = tmpl[++i];
    if (verb == '%') {
      out.push_back('%');
      continue;
    }
    if (next == args.end()) {
      out.append("%!").push_back(verb);
      out.append("(MISSING)");
      continue;
    }
    const Operand& arg = *next++;
    bool fits = verb == 'v' || (verb == 's' && arg.is_text()) || (verb == 'd' && arg.is_integer());
    if (fits) {
      out.append(arg.Text());
    } else {
      out.append("%!").push_back(verb);
      out.append("(").append(arg.is_text() ? "string=" : "").append(arg.Text()).append(")");
    }
  }
  if (next != args.end()) {
    out.append("%!(EXTRA ");
    for (bool first = true; next != args.end(); ++next, first = false) {
      if (!first) out.append(", ");
      out.append(next->Text());
    }
    out.append(")");
  }
  return out;
}

std::string PrintLine(std::initializer_list<Operand> args) {
  std::string out;
  bool first = true;
  for (const Operand& arg : args) {
    if (!first) out.push_back(' ');
    out.append(arg.Text());
    first = false;
  }
  out.push_back('\n');
  return out;
}

}  // namespace platform

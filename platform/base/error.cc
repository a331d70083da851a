#include "platform/base/error.h"

#include <string.h>

#include <cctype>

namespace platform {

std::string ErrnoText(int errnum) {
  // strerrordesc_np gives the English text without consulting the locale.
  const char* desc = strerrordesc_np(errnum);
  if (desc == nullptr) return "errno " + std::to_string(errnum);
  std::string text(desc);
  // "Input/output error" reads "input/output error"; acronyms ("RFS ...") stay.
  if (text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) &&
      !std::isupper(static_cast<unsigned char>(text[1]))) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

Error ErrnoError(std::string_view op, std::string_view subject, int errnum) {
  return Error(std::string(op).append(" ").append(subject).append(": ") + ErrnoText(errnum));
}

Error ErrnoError(std::string_view op, int errnum) {
  return Error(std::string(op).append(": ") + ErrnoText(errnum));
}

}  // namespace platform

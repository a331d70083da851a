#include "platform/logging/sugared_logger.h"

namespace platform::logging {

void SugaredLogger::Print(Level level, Args args, const Loc& where) const {
  // Checked first so that a disabled level costs no formatting.
  if (!base_->Enabled(level)) return;
  std::string message = PrintLine(args);
  message.pop_back();  // the line feed a print-line adds; the line ending replaces it
  base_->Log(level, std::move(message), {}, where);
}

void SugaredLogger::Printf(Level level, std::string_view tmpl, Args args, const Loc& where) const {
  if (!base_->Enabled(level)) return;
  base_->Log(level, Format(tmpl, args), {}, where);
}

}  // namespace platform::logging

#include "platform/logging/sugared_logger.h"

namespace platform::logging {

void SugaredLogger::Info(Args args, const Loc& where) const {
  // Checked first so that a disabled level costs no formatting.
  if (!base_->Enabled(Level::kInfo)) return;
  std::string message = PrintLine(args);
  message.pop_back();  // the line feed a print-line adds; the line ending replaces it
  base_->Log(Level::kInfo, std::move(message), where);
}

void SugaredLogger::Errorf(std::string_view tmpl, Args args, const Loc& where) const {
  if (!base_->Enabled(Level::kError)) return;
  base_->Log(Level::kError, Format(tmpl, args), where);
}

}  // namespace platform::logging

#ifndef PLATFORM_LOGGING_SUGARED_LOGGER_H_
#define PLATFORM_LOGGING_SUGARED_LOGGER_H_

#include <initializer_list>
#include <memory>
#include <source_location>
#include <string_view>

#include "platform/base/format.h"
#include "platform/logging/logger.h"

namespace platform::logging {

// The print-style entry points over a Logger that the program calls.
class SugaredLogger {
 public:
  using Loc = std::source_location;
  using Args = std::initializer_list<Operand>;

  explicit SugaredLogger(std::shared_ptr<const Logger> base) : base_(std::move(base)) {}

  // An info line: the operands in their default text form, one space between
  // every two, as a print-line joins them but without its final line feed.
  void Info(Args args, const Loc& where = Loc::current()) const;
  // An error line: `tmpl` formatted printf-style; with no operands, `tmpl`
  // itself.
  void Errorf(std::string_view tmpl, Args args = {}, const Loc& where = Loc::current()) const;

 private:
  std::shared_ptr<const Logger> base_;
};

}  // namespace platform::logging

#endif  // PLATFORM_LOGGING_SUGARED_LOGGER_H_

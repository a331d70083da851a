#ifndef PLATFORM_LOGGING_SUGARED_LOGGER_H_
#define PLATFORM_LOGGING_SUGARED_LOGGER_H_

#include <initializer_list>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>

#include "platform/base/format.h"
#include "platform/logging/logger.h"

namespace platform::logging {

// Print-style entry points over a Logger: Info joins its operands the way a
// print-line does (without the final line feed), Infof formats a template.
class SugaredLogger {
 public:
  using Loc = std::source_location;
  using Args = std::initializer_list<Operand>;

  explicit SugaredLogger(std::shared_ptr<const Logger> base) : base_(std::move(base)) {}

  const Logger& Desugar() const { return *base_; }

  // Operands in their default text form, one space between every two.
  void Print(Level level, Args args, const Loc& where = Loc::current()) const;
  // `tmpl` formatted printf-style; with no operands, `tmpl` itself.
  void Printf(Level level, std::string_view tmpl, Args args,
              const Loc& where = Loc::current()) const;

  void Debug(Args args, const Loc& w = Loc::current()) const { Print(Level::kDebug, args, w); }
  void Info(Args args, const Loc& w = Loc::current()) const { Print(Level::kInfo, args, w); }
  void Warn(Args args, const Loc& w = Loc::current()) const { Print(Level::kWarn, args, w); }
  void Error(Args args, const Loc& w = Loc::current()) const { Print(Level::kError, args, w); }
  void DPanic(Args args, const Loc& w = Loc::current()) const { Print(Level::kDPanic, args, w); }
  void Panic(Args args, const Loc& w = Loc::current()) const { Print(Level::kPanic, args, w); }
  void Fatal(Args args, const Loc& w = Loc::current()) const { Print(Level::kFatal, args, w); }

  void Debugf(std::string_view t, Args a = {}, const Loc& w = Loc::current()) const {
    Printf(Level::kDebug, t, a, w);
  }
  void Infof(std::string_view t, Args a = {}, const Loc& w = Loc::current()) const {
    Printf(Level::kInfo, t, a, w);
  }
  void Warnf(std::string_view t, Args a = {}, const Loc& w = Loc::current()) const {
    Printf(Level::kWarn, t, a, w);
  }
  void Errorf(std::string_view t, Args a = {}, const Loc& w = Loc::current()) const {
    Printf(Level::kError, t, a, w);
  }
  void DPanicf(std::string_view t, Args a = {}, const Loc& w = Loc::current()) const {
    Printf(Level::kDPanic, t, a, w);
  }
  void Panicf(std::string_view t, Args a = {}, const Loc& w = Loc::current()) const {
    Printf(Level::kPanic, t, a, w);
  }
  void Fatalf(std::string_view t, Args a = {}, const Loc& w = Loc::current()) const {
    Printf(Level::kFatal, t, a, w);
  }

 private:
  std::shared_ptr<const Logger> base_;
};

}  // namespace platform::logging

#endif  // PLATFORM_LOGGING_SUGARED_LOGGER_H_

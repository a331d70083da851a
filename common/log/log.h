#ifndef COMMON_LOG_LOG_H_
#define COMMON_LOG_LOG_H_

#include <string_view>

#include "platform/base/format.h"
#include "platform/logging/logger.h"

namespace common::log {

// The process-wide print-style logger, set once before main and never
// replaced; null only while static initialisers before it still run.
extern platform::logging::SugaredLogger* sugar;

// One info line; the message is the operands joined print-line style, one
// space between every two, without a final line feed.
template <class... A>
void Info(const A&... args) {
  if (sugar != nullptr) sugar->Info({platform::Operand(args)...});
}

// One error line; the message is `tmpl` formatted printf-style with `args`,
// or `tmpl` unchanged when there are none. Does not end the process.
template <class... A>
void Faultf(std::string_view tmpl, const A&... args) {
  if (sugar != nullptr) sugar->Errorf(tmpl, {platform::Operand(args)...});
}

}  // namespace common::log

#endif  // COMMON_LOG_LOG_H_

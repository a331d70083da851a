#ifndef COMMON_UTIL_ENV_H_
#define COMMON_UTIL_ENV_H_

#include <string>

#include "platform/json/json.h"

namespace common::util {

// One placeholder substitution entry of the task parameters: the placeholder
// name, its replacement (or an artifact document), and the entry's kind.
struct Env {
  std::string Key;
  std::string Value;
  std::string EnvType;
};

// The JSON shape of Env: keys "key", "value", "type".
inline const platform::json::RecordType& EnvJsonType() {
  using platform::json::TextField;
  static const platform::json::RecordType type{
      "Env",
      {TextField<&Env::Key>("key"), TextField<&Env::Value>("value"),
       TextField<&Env::EnvType>("type")}};
  return type;
}

}  // namespace common::util

#endif  // COMMON_UTIL_ENV_H_

#include "common/util/env.h"

namespace common::util {

const platform::json::RecordType& EnvJsonType() {
  using platform::json::TextField;
  static const platform::json::RecordType type{
      "Env",
      {TextField<&Env::Key>("key"), TextField<&Env::Value>("value"),
       TextField<&Env::EnvType>("type")}};
  return type;
}

}  // namespace common::util

#ifndef SCRIPT_K8S_DEPLOY_OPTIONS_PLACEHOLDERS_H_
#define SCRIPT_K8S_DEPLOY_OPTIONS_PLACEHOLDERS_H_

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace k8sdeploy {

// A placeholder's name: ASCII letters, digits and _, not starting with a digit.
bool IsPlaceholderName(std::string_view name);

// The placeholders ${NAME} that `text` holds other than `allowed`, each once
// in order of first appearance, as "${A}, ${B}", at most 20 and then ", …";
// empty when there are none.
std::string LeftoverPlaceholders(std::string_view text, const std::vector<std::string>& allowed);

// The check of placeholders "fail", on the replaced text before anything is
// written: the LeftoverPlaceholders list as the error, or none.
platform::Error CheckPlaceholders(std::string_view text, const std::vector<std::string>& allowed);

}  // namespace k8sdeploy

#endif  // SCRIPT_K8S_DEPLOY_OPTIONS_PLACEHOLDERS_H_

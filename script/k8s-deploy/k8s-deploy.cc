#include "script/k8s-deploy/k8s-deploy.h"

#include <string.h>

#include <algorithm>

#include "common/artifact/artifact.h"
#include "common/command/command.h"
#include "common/log/log.h"
#include "common/util/util.h"
#include "platform/base/file.h"
#include "platform/base/format.h"

namespace k8sdeploy {

using common::log::Info;
using common::util::CheckErr;

const char k8sCommand[] = "kubectl --kubeconfig /root/task/config -n %s apply -f %s";

const platform::json::RecordType& K8SDeployParamJsonType() {
  using platform::json::ListField;
  using platform::json::TextField;
  static const platform::json::RecordType type{
      "K8SDeployParam",
      {
          TextField<&K8SDeployParam::ServiceAuthId>("serviceAuthId"),
          TextField<&K8SDeployParam::AuthInfo>("authInfo"),
          TextField<&K8SDeployParam::KubectlVersion>("kubectlVersion"),
          TextField<&K8SDeployParam::Namespace>("namespace"),
          TextField<&K8SDeployParam::YamlPath>("yamlPath"),
          ListField<&K8SDeployParam::Env>("env", common::util::EnvJsonType()),
      }};
  return type;
}

const platform::json::RecordType& AuthConfigJsonType() {
  static const platform::json::RecordType type{
      "AuthConfig", {platform::json::TextField<&AuthConfig::Config>("config")}};
  return type;
}

std::string ShellQuote(std::string_view value) {
  std::string word;
  word.reserve(value.size() + 2);
  word.push_back('\'');
  for (char c : value) {
    if (c == '\'') {
      word.append("'\\''");
    } else {
      word.push_back(c);
    }
  }
  word.push_back('\'');
  return word;
}

std::string ApplyCommand(std::string_view ns, std::string_view yaml_path) {
  return platform::Format(k8sCommand, {ShellQuote(ns), ShellQuote(yaml_path)});
}

std::string parseEnvKey(std::string_view key) {
  std::string placeholder;
  placeholder.reserve(key.size() + 3);
  placeholder.append("${").append(key).append("}");
  return placeholder;
}

namespace {

// Finds a needle left to right. Its first byte ("$") is rare in manifests, so
// memchr to it and compare is fastest; if false starts pile up, the rest of
// the pass goes to memmem, whose worst case stays linear.
class NeedleSearch {
 public:
  NeedleSearch(std::string_view haystack, std::string_view needle)
      : end_(haystack.data() + haystack.size()),
        needle_(needle),
        budget_(std::max<size_t>(haystack.size() / 8, 64 * 1024)) {}

  // The first occurrence at or after `from`, or null.
  const char* Next(const char* from) {
    while (budget_ >= needle_.size()) {
      size_t left = static_cast<size_t>(end_ - from);
      if (left < needle_.size()) return nullptr;
      const char* p =
          static_cast<const char*>(memchr(from, needle_.front(), left - needle_.size() + 1));
      if (p == nullptr) return nullptr;
      if (memcmp(p, needle_.data(), needle_.size()) == 0) return p;
      budget_ -= needle_.size();
      from = p + 1;
    }
    return static_cast<const char*>(
        memmem(from, static_cast<size_t>(end_ - from), needle_.data(), needle_.size()));
  }

 private:
  const char* end_;
  std::string_view needle_;
  size_t budget_;  // bytes that false starts may still cost before memmem takes over
};

}  // namespace

size_t ReplaceAll(std::string* text, std::string_view placeholder, std::string_view replacement) {
  const char* const begin = text->data();
  const char* const end = begin + text->size();
  NeedleSearch search(*text, placeholder);
  const char* hit = search.Next(begin);
  if (hit == nullptr) return 0;

  // Reserve the exact result size so that the text is never held more than
  // twice: a shrinking replacement fits in the old size, a growing one needs
  // the count first.
  size_t size = text->size();
  if (replacement.size() > placeholder.size()) {
    NeedleSearch count_search(*text, placeholder);
    size_t count = 0;
    for (const char* h = hit; h != nullptr; h = count_search.Next(h + placeholder.size())) ++count;
    size += count * (replacement.size() - placeholder.size());
  }
  std::string out;
  out.reserve(size);
  const char* pos = begin;
  size_t count = 0;
  for (; hit != nullptr; hit = search.Next(pos)) {
    out.append(pos, static_cast<size_t>(hit - pos)).append(replacement);
    pos = hit + placeholder.size();
    ++count;
  }
  out.append(pos, static_cast<size_t>(end - pos));
  text->swap(out);
  return count;
}

platform::Error ApplyEntries(std::string* text, const std::vector<common::util::Env>& env) {
  for (const common::util::Env& entry : env) {
    if (entry.EnvType == "env") {
      ReplaceAll(text, parseEnvKey(entry.Key), entry.Value);
    } else if (entry.EnvType == "artifact") {
      common::artifact::Artifact artifact;
      platform::Error err =
          platform::json::Unmarshal(entry.Value, common::artifact::ArtifactJsonType(), &artifact);
      if (!err.ok()) return err;
      ReplaceAll(text, parseEnvKey(entry.Key), artifact.NameResult);
    }
  }
  return platform::Error();
}

void ReplaceYamlPlaceholders(const std::string& yamlPath,
                             const std::vector<common::util::Env>& env) {
  std::string yamlStrs;
  CheckErr(platform::ReadFile(yamlPath, &yamlStrs), "get yml file content failed!");
  CheckErr(ApplyEntries(&yamlStrs, env), "get upstream artifact failed!");
  // Written through a temporary file, so a failure never cuts the manifest short.
  CheckErr(platform::ReplaceFile(yamlPath, yamlStrs), "update yml file content failed!");
  Info("replace yml file successed");
}

int Main() {
  std::string content;
  CheckErr(platform::ReadFile(kParamPath, &content), "get param from file failed!");
  Info("get param successed!");

  K8SDeployParam param;
  CheckErr(platform::json::Unmarshal(content, K8SDeployParamJsonType(), &param),
           "task param json unmarshal failed!");
  AuthConfig authConfig;
  CheckErr(platform::json::Unmarshal(param.AuthInfo, AuthConfigJsonType(), &authConfig),
           "task param json unmarshal failed!");

  // The kubeconfig holds credentials: owner-only, even if an older copy was not.
  CheckErr(platform::WritePrivateFile(kKubeconfigPath, authConfig.Config, 0600),
           ".kubeconfig save to failed!");

  if (!param.Env.empty()) ReplaceYamlPlaceholders(param.YamlPath, param.Env);

  std::string command = ApplyCommand(param.Namespace, param.YamlPath);
  Info(command);
  CheckErr(common::command::Run(command), "k8s apply failed!");
  Info("k8s apply successed!");
  return 0;
}

}  // namespace k8sdeploy

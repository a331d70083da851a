#include "script/k8s-deploy/k8s-deploy.h"

#include <errno.h>

#include <new>

#include "common/artifact/artifact.h"
#include "common/command/command.h"
#include "common/log/log.h"
#include "common/util/util.h"
#include "platform/base/file.h"
#include "platform/base/format.h"
#include "script/k8s-deploy/encoding.h"
#include "script/k8s-deploy/options/placeholders.h"
#include "script/k8s-deploy/options/retries.h"
#include "script/k8s-deploy/options/rollout.h"
#include "script/k8s-deploy/options/staged_apply.h"

namespace k8sdeploy {

using common::log::Info;
using common::util::CheckErr;

const char k8sCommand[] = "kubectl --kubeconfig /root/task/config -n %s apply -f %s";

const platform::json::RecordType& K8SDeployParamJsonType() {
  using namespace platform::json;
  static const RecordType type{
      "K8SDeployParam",
      {
          TextField<&K8SDeployParam::ServiceAuthId>("serviceAuthId"),
          TextField<&K8SDeployParam::AuthInfo>("authInfo"),
          TextField<&K8SDeployParam::KubectlVersion>("kubectlVersion"),
          TextField<&K8SDeployParam::Namespace>("namespace"),
          TextField<&K8SDeployParam::YamlPath>("yamlPath"),
          ListField<&K8SDeployParam::Env>("env", common::util::EnvJsonType()),
          RecordField<&K8SDeployParam::Options>("deployOptions", DeployOptionsJsonType()),
      }};
  return type;
}

const platform::json::RecordType& AuthConfigJsonType() {
  static const platform::json::RecordType type{
      "AuthConfig", {platform::json::TextField<&AuthConfig::Config>("config")}};
  return type;
}

std::string ApplyCommand(std::string_view ns, std::string_view yamlPath) {
  return platform::Format(k8sCommand, {platform::ShellQuote(ns), platform::ShellQuote(yamlPath)});
}

std::string parseEnvKey(std::string_view key) { return std::string("${").append(key) + "}"; }

platform::Error CollectReplacements(std::vector<common::util::Env> env,
                                    std::vector<Replacement>* out) {
  out->reserve(out->size() + env.size());
  for (common::util::Env& entry : env) {
    if (entry.EnvType == "env") {
      out->push_back({parseEnvKey(entry.Key), std::move(entry.Value)});
    } else if (entry.EnvType == "artifact") {
      common::artifact::Artifact artifact;
      platform::Error err =
          platform::json::Unmarshal(entry.Value, common::artifact::ArtifactJsonType(), &artifact);
      if (!err.ok()) return err;
      out->push_back({parseEnvKey(entry.Key), std::move(artifact.NameResult)});
    }
  }
  return platform::Error();
}

namespace {

// The step a fatal line names if memory runs out where no error value
// could carry it (inside the standard library, say), and during the
// manifest's steps the file whose text is being held.
const char* currentStep = "get param from file failed!";
// A copy: the caller's path is gone by the time the exception reaches Main.
std::string currentFile;

// The manifest's text with every entry applied, held whole: `text` as the
// placeholders are read (UTF-8 where the file has a UTF-16 mark),
// `encoded` as the file is written back (empty: `text` itself).
struct ManifestText {
  std::string text;
  std::string encoded;
  // Frees the memory before kubectl runs, as clear() would not.
  void Release() {
    std::string().swap(text);
    std::string().swap(encoded);
  }
};

// Fatal on any failure. Holding the text is part of reading it, so memory
// running out anywhere in the manifest's steps is the read's failure (see
// Main). A text in a wide encoding is replaced decoded, since its
// placeholders are characters, not bytes, and encoded again.
ManifestText ReplacedText(const std::string& yamlPath, std::vector<common::util::Env> env) {
  currentStep = "get yml file content failed!";
  currentFile = yamlPath;
  ManifestText manifest;
  std::string& text = manifest.text;
  CheckErr(platform::ReadFile(yamlPath, &text), "get yml file content failed!");
  const TextEncoding encoding = EncodingOf(text);
  if (encoding != TextEncoding::kBytes) {
    std::string decoded;
    if (size_t at = DecodeToUtf8(encoding, text, &decoded); at != kValid) {
      CheckErr(platform::Error("decode " + yamlPath + ": not valid " + EncodingName(encoding) +
                               " at byte " + std::to_string(at)),
               "get yml file content failed!");
    }
    text.swap(decoded);
  }
  std::vector<Replacement> replacements;
  CheckErr(CollectReplacements(std::move(env), &replacements), "get upstream artifact failed!");
  if (int err = ReplaceInText(&text, std::move(replacements))) {
    CheckErr(platform::ErrnoError("read", yamlPath, err), "get yml file content failed!");
  }
  if (encoding != TextEncoding::kBytes) {
    if (size_t at = EncodeFromUtf8(encoding, text, &manifest.encoded); at != kValid) {
      CheckErr(platform::Error("encode " + yamlPath +
                               ": the replaced text is not valid UTF-8 at "
                               "byte " +
                               std::to_string(at) + ", so not " + EncodingName(encoding)),
               "get yml file content failed!");
    }
  }
  return manifest;
}

// Writes the replaced text back once and logs "replace yml file successed".
void WriteBack(const std::string& yamlPath, const ManifestText& manifest) {
  currentStep = "get yml file content failed!";
  currentFile = yamlPath;
  CheckErr(platform::ReplaceFile(yamlPath, kTaskDir,
                                 manifest.encoded.empty() ? manifest.text : manifest.encoded),
           "update yml file content failed!");
  Info("replace yml file successed");
  currentFile.clear();
}

// Logs `command` as it will run and runs it, again after passing API
// trouble up to `retries` times; fatal with the current step if it fails.
void RunStep(const std::string& command, int retries, const std::function<platform::Error()>& before = {}) {
  Info(command);
  CheckErr(RunStepCommand(command, currentStep, retries, platform::Context::Background(), before),
           currentStep);
}

int deploy() {
  std::string content;
  CheckErr(platform::ReadFile(kParamPath, &content), "get param from file failed!");
  Info("get param successed!");

  currentStep = "task param json unmarshal failed!";
  K8SDeployParam param;
  CheckErr(platform::json::Unmarshal(content, K8SDeployParamJsonType(), &param),
           "task param json unmarshal failed!");
  std::string().swap(content);
  const DeployOptions& options = param.Options;
  CheckErr(CheckDeployOptions(options), "task param json unmarshal failed!");
  AuthConfig authConfig;
  CheckErr(platform::json::Unmarshal(param.AuthInfo, AuthConfigJsonType(), &authConfig),
           "task param json unmarshal failed!");
  if (std::string inEffect = DescribeDeployOptions(options); !inEffect.empty()) {
    Info("deploy options: " + inEffect);
  }
  // With "fail" nothing is written before the check has passed.
  const bool replace = !param.Env.empty();
  ManifestText text;
  if (options.Placeholders == "fail") {
    text = ReplacedText(param.YamlPath, std::move(param.Env));
    CheckErr(CheckPlaceholders(text.text, options.AllowPlaceholders),
             "unreplaced placeholders found!");
    currentFile.clear();
  }

  // The kubeconfig holds credentials: a fresh file only we can read.
  currentStep = ".kubeconfig save to failed!";
  CheckErr(platform::WritePrivateFile(kKubeconfigPath, authConfig.Config),
           ".kubeconfig save to failed!");

  const bool copies = UsesPrivateCopies(options);
  if (replace || copies) {
    if (options.Placeholders != "fail") text = ReplacedText(param.YamlPath, std::move(param.Env));
    if (replace) WriteBack(param.YamlPath, text);
    currentFile.clear();
  }

  const int retries = static_cast<int>(options.Retries.value_or(0));
  currentStep = "k8s apply failed!";
  StagedApply staged;
  if (copies) CheckErr(staged.Prepare(param.Namespace, text.text, options), currentStep);
  text.Release();
  for (const ApplyStep& step : staged.steps()) {
    currentStep = step.failure;
    RunStep(step.command, retries, [&] { return staged.Feed(step); });
  }
  if (staged.steps().empty()) {
    RunStep(ChangesApply(options, false)
                ? OptionsApplyCommand(param.Namespace, param.YamlPath, options, false)
                : ApplyCommand(param.Namespace, param.YamlPath),
            retries);
  }
  Info("k8s apply successed!");

  if (options.RolloutTimeout.has_value()) {
    currentStep = "k8s rollout failed!";
    WaitForRollout(param.Namespace, param.YamlPath, *options.RolloutTimeout,
                   options.RolloutFailFast, retries);
  }
  return 0;
}

}  // namespace

int Main() {
  try {
    return deploy();
  } catch (const std::bad_alloc&) {
    CheckErr(!currentFile.empty() ? platform::ErrnoError("read", currentFile, ENOMEM)
                                  : platform::Error(platform::ErrnoText(ENOMEM)),
             currentStep);
  }
  return 2;
}

}  // namespace k8sdeploy

#include "script/k8s-deploy/k8s-deploy.h"

#include <errno.h>

#include <new>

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

std::string ShellQuote(std::string_view value) {
  std::string word = "'";
  for (char c : value) word.append(c == '\'' ? "'\\''" : std::string_view(&c, 1));
  return word + "'";
}

std::string ApplyCommand(std::string_view ns, std::string_view yamlPath) {
  return platform::Format(k8sCommand, {ShellQuote(ns), ShellQuote(yamlPath)});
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

// The manifest's new text: the file from its first byte, through the chain
// of entries, as often as the write-back asks. Holding the text (a chunk,
// the chain's held-back tail, or all of a device's) is part of reading it,
// so memory running out there is the read's failure.
class Manifest : public platform::Source {
 public:
  explicit Manifest(const std::string& path) : path_(path) {}

  platform::Error Open() {
    if (platform::Error err = reader_.Open(path_); !err.ok()) return err;
    return reader_.Next(&chunk_);
  }
  platform::Error Emit(platform::Sink& sink) override {
    platform::Error err = EmitText(sink);
    failed = !err.ok();
    return err;
  }

  // Built once the entries are known; memory running out there reaches
  // Main, which names the manifest.
  ReplaceChain chain;
  // Whether the last Emit stopped.
  bool failed = false;

 private:
  platform::Error EmitText(platform::Sink& sink) {
    if (emitted_) {
      chain.Restart();
      if (platform::Error err = reader_.Rewind(); !err.ok()) return err;
      if (platform::Error err = reader_.Next(&chunk_); !err.ok()) return err;
    }
    emitted_ = true;
    while (!chunk_.empty()) {
      if (int err = chain.Feed(chunk_, &sink)) return SinkFailed(err);
      if (platform::Error err = reader_.Next(&chunk_); !err.ok()) return err;
    }
    return SinkFailed(chain.Finish(&sink));
  }
  // The sink reports its own failures to the write-back; a memory sink's
  // ENOMEM is the holding of the text, so it is ours.
  platform::Error SinkFailed(int err) {
    return err == ENOMEM ? platform::ErrnoError("read", path_, err) : platform::Error();
  }

  const std::string& path_;
  platform::FileReader reader_;
  std::string_view chunk_;
  bool emitted_ = false;
};

// The substitution step: reads the manifest, applies the entries, writes it
// back once and logs "replace yml file successed"; fatal on any failure.
// Returns a descriptor of the manifest's old inode, for the caller to close
// when freeing its blocks costs nothing that waits.
platform::Fd ReplaceYamlPlaceholders(const std::string& yamlPath,
                                     std::vector<common::util::Env> env) {
  currentStep = "get yml file content failed!";
  currentFile = yamlPath;
  Manifest manifest(yamlPath);
  CheckErr(manifest.Open(), "get yml file content failed!");
  std::vector<Replacement> replacements;
  CheckErr(CollectReplacements(std::move(env), &replacements), "get upstream artifact failed!");
  manifest.chain.Build(std::move(replacements));
  platform::Fd old;
  // A failure of the manifest's own comes back as it is.
  platform::Error err = platform::ReplaceFile(yamlPath, kTaskDir, manifest, &old);
  CheckErr(err,
           manifest.failed ? "get yml file content failed!" : "update yml file content failed!");
  Info("replace yml file successed");
  currentFile.clear();
  return old;
}

// Logs `command` as it will run and runs it; fatal with the current step if
// it fails.
void RunStep(const std::string& command) {
  Info(command);
  CheckErr(common::command::Run(command), currentStep);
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
  if (options.Placeholders == "fail") {
    currentStep = "get yml file content failed!";
    CheckPlaceholders(param.YamlPath, param.Env, options.AllowPlaceholders);
  }

  // The kubeconfig holds credentials: a fresh file only we can read.
  // The replaced files' old inodes are released only once kubectl has run:
  // freeing them is no work for the critical path.
  currentStep = ".kubeconfig save to failed!";
  platform::Fd oldConfig, oldManifest;
  CheckErr(platform::WritePrivateFile(kKubeconfigPath, authConfig.Config, &oldConfig),
           ".kubeconfig save to failed!");

  if (!param.Env.empty())
    oldManifest = ReplaceYamlPlaceholders(param.YamlPath, std::move(param.Env));

  if (options.DryRunFirst) {
    currentStep = "k8s apply dry run failed!";
    RunStep(OptionsApplyCommand(param.Namespace, param.YamlPath, options, true));
  }
  currentStep = "k8s apply failed!";
  RunStep(OptionsApplyCommand(param.Namespace, param.YamlPath, options, false));
  Info("k8s apply successed!");

  if (options.RolloutTimeout.has_value()) {
    currentStep = "k8s rollout failed!";
    WaitForRollout(param.Namespace, param.YamlPath, *options.RolloutTimeout);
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

#include "script/k8s-deploy/k8s-deploy.h"

#include <errno.h>
#include <sys/stat.h>

#include <memory>
#include <new>

#include "common/artifact/artifact.h"
#include "common/command/command.h"
#include "common/log/log.h"
#include "common/util/util.h"
#include "platform/base/file.h"
#include "platform/base/file_reader.h"
#include "platform/base/format.h"
#include "platform/base/heap.h"

namespace k8sdeploy {

using common::log::Info;
using common::util::CheckErr;

const char k8sCommand[] = "kubectl --kubeconfig /root/task/config -n %s apply -f %s";

const platform::json::RecordType& K8SDeployParamJsonType() {
  using platform::json::ListField;
  using platform::json::RecordField;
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

std::string ApplyCommand(std::string_view ns, std::string_view yamlPath) {
  return platform::Format(k8sCommand, {ShellQuote(ns), ShellQuote(yamlPath)});
}

std::string parseEnvKey(std::string_view key) {
  std::string placeholder;
  placeholder.reserve(key.size() + 3);
  placeholder.append("${").append(key).append("}");
  return placeholder;
}

platform::Error CollectReplacements(std::vector<common::util::Env> env,
                                    std::vector<Replacement>* out) {
  try {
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
  } catch (const std::bad_alloc&) {
    return platform::ErrnoError("json", ENOMEM);
  }
  return platform::Error();
}

platform::Error ApplyEntries(std::string* text, const std::vector<common::util::Env>& env) {
  std::vector<Replacement> replacements;
  if (platform::Error err = CollectReplacements(env, &replacements); !err.ok()) return err;
  return ReplaceInText(text, std::move(replacements));
}

namespace {

// An object that lives until the process ends. Freeing the records of a
// large parameter file (100,000 entries) would cost milliseconds at the end
// of the run for memory the exit returns anyway; held from here, they stay
// reachable, so leak checkers report nothing.
template <class T>
T& KeptUntilExit() {
  static auto* kept = new std::vector<std::unique_ptr<T>>;
  kept->push_back(std::make_unique<T>());
  return *kept->back();
}

}  // namespace

void ReplaceYamlPlaceholders(const std::string& yamlPath, std::vector<common::util::Env> env) {
  // The manifest streams through the chain of entries into the write-back,
  // a chunk at a time. The order of failures is that of reading it whole:
  // the file is opened and its first chunk read before any artifact
  // document is decoded, and all of them are decoded before anything is
  // written.
  platform::FileReader yamlStrs;
  std::string_view chunk;
  CheckErr(yamlStrs.Open(yamlPath), "get yml file content failed!");
  CheckErr(yamlStrs.Next(&chunk), "get yml file content failed!");
  std::vector<Replacement> replacements;
  CheckErr(CollectReplacements(std::move(env), &replacements), "get upstream artifact failed!");
  ReplaceChain& chain = KeptUntilExit<ReplaceChain>();
  chain.Build(std::move(replacements));

  platform::Error read_err;
  bool started = false;
  // Memory runs out only where the text is held whole (a device or a FIFO,
  // or no directory for a staging file): it is the reading that exhausts it.
  auto sinkError = [&](int err) {
    if (err == ENOMEM) return read_err = platform::ErrnoError("read", yamlPath, err);
    return platform::ErrnoError("write", yamlPath, err);
  };
  platform::Error write_err =
      platform::ReplaceFile(yamlPath, kTaskDir, [&](platform::Sink& sink) -> platform::Error {
        if (started) {  // once more from the start, after a full disk
          chain.Restart();
          if (read_err = yamlStrs.Rewind(); !read_err.ok()) return read_err;
          if (read_err = yamlStrs.Next(&chunk); !read_err.ok()) return read_err;
        }
        started = true;
        while (!chunk.empty()) {
          if (int err = chain.Feed(chunk, &sink)) return sinkError(err);
          read_err = yamlStrs.Next(&chunk);
          if (!read_err.ok()) return read_err;
        }
        if (int err = chain.Finish(&sink)) return sinkError(err);
        return platform::Error();
      });
  // A read failure deep in the file stops the write-back; it is the read's.
  CheckErr(read_err, "get yml file content failed!");
  CheckErr(write_err, "update yml file content failed!");
  Info("replace yml file successed");
}

namespace {

// From this size on, a parameter file's records get a heap of their own.
constexpr off_t kLargeParam = 1 << 20;

// The step a fatal line names if memory runs out where no error value
// could carry it (inside the standard library, say).
const char* currentStep = "get param from file failed!";

int deploy() {
  std::string content;
  // The text and its records take about four times its size. Only a hint:
  // the read below reports what is wrong with the file.
  struct stat st;
  if (::stat(kParamPath, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= kLargeParam) {
    platform::PrepareHeap(4 * static_cast<size_t>(st.st_size));
  }
  CheckErr(platform::ReadFile(kParamPath, &content), "get param from file failed!");
  Info("get param successed!");

  currentStep = "task param json unmarshal failed!";
  K8SDeployParam& param = KeptUntilExit<K8SDeployParam>();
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
  currentStep = ".kubeconfig save to failed!";
  CheckErr(platform::WritePrivateFile(kKubeconfigPath, authConfig.Config),
           ".kubeconfig save to failed!");

  currentStep = "update yml file content failed!";
  if (!param.Env.empty()) ReplaceYamlPlaceholders(param.YamlPath, std::move(param.Env));

  if (options.DryRunFirst) {
    currentStep = "k8s apply dry run failed!";
    DryRun(param.Namespace, param.YamlPath, options);
  }

  currentStep = "k8s apply failed!";
  std::string command = OptionsApplyCommand(param.Namespace, param.YamlPath, options, false);
  Info(command);
  CheckErr(common::command::Run(command), "k8s apply failed!");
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
    CheckErr(platform::Error(platform::ErrnoText(ENOMEM)), currentStep);
  }
  return 2;
}

}  // namespace k8sdeploy

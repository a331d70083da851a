// Decodes arbitrary bytes as the task parameters and as the credentials
// document, the way the driver does (the parameters' authInfo is decoded
// again): no crash, leak or UB; the same bytes always give the same records
// or error; decoded records written back as JSON decode to themselves.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "fuzz/support/round_trip.h"
#include "script/k8s-deploy/k8s-deploy.h"

namespace common::util {

bool operator==(const Env& a, const Env& b) {
  return std::tie(a.Key, a.Value, a.EnvType) == std::tie(b.Key, b.Value, b.EnvType);
}

}  // namespace common::util

namespace k8sdeploy {

bool operator==(const DeployOptions& a, const DeployOptions& b) {
  auto fields = [](const DeployOptions& r) {
    return std::tie(r.ServerSide, r.DryRunFirst, r.Placeholders, r.AllowPlaceholders,
                    r.RolloutTimeout);
  };
  return fields(a) == fields(b);
}

bool operator==(const K8SDeployParam& a, const K8SDeployParam& b) {
  auto fields = [](const K8SDeployParam& r) {
    return std::tie(r.ServiceAuthId, r.AuthInfo, r.KubectlVersion, r.Namespace, r.YamlPath, r.Env,
                    r.Options);
  };
  return fields(a) == fields(b);
}

bool operator==(const AuthConfig& a, const AuthConfig& b) { return a.Config == b.Config; }

std::string ToJson(const K8SDeployParam& r) {
  using fuzz::JsonString;
  std::string env;
  for (const common::util::Env& e : r.Env) {
    if (!env.empty()) env.push_back(',');
    env += "{\"key\":" + JsonString(e.Key) + ",\"value\":" + JsonString(e.Value) +
           ",\"type\":" + JsonString(e.EnvType) + "}";
  }
  const DeployOptions& o = r.Options;
  std::string allowed;
  for (const std::string& name : o.AllowPlaceholders) {
    if (!allowed.empty()) allowed.push_back(',');
    allowed += JsonString(name);
  }
  std::string options =
      std::string("{\"serverSide\":") + (o.ServerSide ? "true" : "false") +
      ",\"dryRunFirst\":" + (o.DryRunFirst ? "true" : "false") +
      ",\"placeholders\":" + JsonString(o.Placeholders) + ",\"allowPlaceholders\":[" + allowed +
      "],\"rolloutTimeout\":" + (o.RolloutTimeout ? std::to_string(*o.RolloutTimeout) : "null") +
      "}";
  return "{\"serviceAuthId\":" + JsonString(r.ServiceAuthId) +
         ",\"authInfo\":" + JsonString(r.AuthInfo) +
         ",\"kubectlVersion\":" + JsonString(r.KubectlVersion) +
         ",\"namespace\":" + JsonString(r.Namespace) + ",\"yamlPath\":" + JsonString(r.YamlPath) +
         ",\"env\":[" + env + "],\"deployOptions\":" + options + "}";
}

std::string ToJson(const AuthConfig& r) {
  return "{\"config\":" + fuzz::JsonString(r.Config) + "}";
}

}  // namespace k8sdeploy

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace k8sdeploy;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  fuzz::CheckDecoding<K8SDeployParam>(input, K8SDeployParamJsonType());
  fuzz::CheckDecoding<AuthConfig>(input, AuthConfigJsonType());
  K8SDeployParam param;
  if (platform::json::Unmarshal(input, K8SDeployParamJsonType(), &param).ok()) {
    fuzz::CheckDecoding<AuthConfig>(param.AuthInfo, AuthConfigJsonType());
  }
  return 0;
}

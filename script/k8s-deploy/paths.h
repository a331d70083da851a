#ifndef SCRIPT_K8S_DEPLOY_PATHS_H_
#define SCRIPT_K8S_DEPLOY_PATHS_H_

namespace k8sdeploy {

inline constexpr char kParamPath[] = "/root/task/param.txt";
inline constexpr char kKubeconfigPath[] = "/root/task/config";
// Where the rewrite of a manifest may stage its text when the manifest's own
// directory takes no new files, and where option steps keep their files.
inline constexpr char kTaskDir[] = "/root/task";

}  // namespace k8sdeploy

#endif  // SCRIPT_K8S_DEPLOY_PATHS_H_

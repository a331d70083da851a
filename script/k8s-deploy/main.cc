#include "platform/base/core_dump.h"
#include "script/k8s-deploy/k8s-deploy.h"

// Arguments are ignored: everything comes from /root/task/param.txt.
int main() {
  platform::DisableCoreDumps();
  return k8sdeploy::Main();
}

#include "platform/base/fd.h"
#include "platform/process/process.h"
#include "script/k8s-deploy/k8s-deploy.h"

// Arguments are ignored: everything comes from /root/task/param.txt.
int main() {
  // Before anything holds a credential in memory.
  platform::DisableCoreDumps();
  platform::SetUpProcess();
  return k8sdeploy::Main();
}

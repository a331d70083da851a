#ifndef SCRIPT_K8S_DEPLOY_OPTIONS_ROLLOUT_STATUS_H_
#define SCRIPT_K8S_DEPLOY_OPTIONS_ROLLOUT_STATUS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace k8sdeploy::rollout {

// The fields of Kubernetes objects that the rollout wait reads, as
// `kubectl get -o json` prints them; one record serves every kind.
// A condition, or a container's state (waiting, terminated or running).
struct Condition {
  std::string Type, Status, Reason, Message, StartedAt;
  std::optional<int64_t> ExitCode;
};
struct ContainerState {
  Condition waiting, terminated, running;
};
struct ContainerStatus {
  std::string Name;
  ContainerState State, LastState;
  std::optional<int64_t> RestartCount;
};
struct Reference {
  std::string Kind, Name, Uid;
};
// The labels and annotations read; one record serves both.
struct Marks {
  std::string ControllerRevisionHash, PodTemplateGeneration, Revision;
};
struct Metadata {
  std::string Name, Namespace, Uid, CreationTimestamp;
  std::optional<int64_t> Generation;
  Marks labels, annotations;
  std::vector<Reference> OwnerReferences;
};
struct RollingUpdate {
  std::optional<int64_t> Partition;
};
struct Strategy {
  std::string Type;
  RollingUpdate rollingUpdate;
};
struct Desired {
  std::optional<int64_t> Replicas;
  Strategy UpdateStrategy;
};
struct Status {
  std::optional<int64_t> ObservedGeneration, Replicas, UpdatedReplicas, ReadyReplicas,
      AvailableReplicas, DesiredNumberScheduled, UpdatedNumberScheduled, NumberAvailable;
  std::string CurrentRevision, UpdateRevision, Phase;
  std::vector<Condition> Conditions;
  std::vector<ContainerStatus> InitContainerStatuses, ContainerStatuses;
};
struct Object {
  std::string ApiVersion, Kind;
  Metadata metadata;
  Desired desired;  // the object's "spec"
  Status status;
  // An Event's own fields.
  Reference InvolvedObject;
  std::string Reason, Message, Type, LastTimestamp, EventTime;
  std::optional<int64_t> Count;
  std::vector<Object> Items;  // a List's
};

// The object `json` holds. A field of another kind than the record's is
// left empty, not an error: custom objects may use the names otherwise.
platform::Error Decode(std::string_view json, Object* top);

// The objects of `top`: a List's items, else `top` itself.
void Flatten(Object top, std::vector<Object>* objects);

// "deployment.apps" for a Deployment of apps/v1 (also "statefulset.apps",
// "daemonset.apps"); empty for every other object.
std::string_view WorkloadResource(const Object& object);

// Whether `workload` has rolled out, decided as `kubectl rollout status`
// does, with what it still waits for ("1 of 3 updated replicas available")
// or empty. OnDelete is done once observed: nothing rolls unaided.
bool RolledOut(const Object& workload, std::string* waiting);

// The pods of the workload's current template among `objects` (its
// namespace's pods and ReplicaSets), and all of its pods.
std::vector<const Object*> NewPods(const Object& workload, const std::vector<Object>& objects);
std::vector<const Object*> PodsOf(const Object& workload, const std::vector<Object>& objects);

// Why a pod can never become ready unaided, as "<reason>: <message>": a
// container waiting with a reason that does not pass, or terminated with a
// non-zero code after 2 restarts; empty otherwise.
std::string DoomOf(const Object& pod);

// "ProgressDeadlineExceeded: <message>" when the workload's Progressing
// condition says so; empty otherwise.
std::string DeadlineOf(const Object& workload);

// The longest line the diagnostics print, in bytes.
inline constexpr size_t kMaxLine = 512;

// Appends `text` from the cluster to `line`: control bytes, C1 controls and
// bytes that are not UTF-8 escaped as \n, \r, \t, \\ or \xNN, so it can
// neither break nor colour a log line; stops with "…" where `line` would
// grow past kMaxLine, and cuts a `line` that is already longer.
void AppendClusterText(std::string* line, std::string_view text);

// "deployment.apps/web (shop): <text>", all but the resource escaped.
std::string Headline(const Object& workload, std::string_view text);

// The lines that say why `workload` is not ready: its conditions, each pod
// that is not ready (at most 10) with its containers' states, and its newest
// Warning events (at most 10) among `events`.
void Explain(const Object& workload, std::string_view waiting, const std::vector<Object>& objects,
             const std::vector<Object>& events, std::vector<std::string>* lines);

// The containers of `workload`'s pods that crashed (their last or current
// run ended with a non-zero code, or they wait in CrashLoopBackOff), as
// {pod, container}, in pod order.
std::vector<std::pair<std::string, std::string>> CrashedContainers(
    const Object& workload, const std::vector<Object>& objects);

}  // namespace k8sdeploy::rollout

#endif  // SCRIPT_K8S_DEPLOY_OPTIONS_ROLLOUT_STATUS_H_

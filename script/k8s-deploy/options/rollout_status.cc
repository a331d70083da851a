/*
 * Turns the JSON that kubectl prints into Objects and judges from them how far a workload's
 * rollout has come. Decode and Flatten produce a vector of Objects, and the other functions take a
 * workload with that vector and tie ReplicaSets and pods to it by owner uid. The pod lists they
 * return point into the caller's vector, which must outlive them unchanged. Text from the cluster
 * stays raw in what RolledOut, DoomOf and DeadlineOf give back, and is escaped and bounded when
 * Headline or Explain puts it on a line. Nothing is kept between calls but the table of record
 * types.
 */
#include "script/k8s-deploy/options/rollout_status.h"

#include <algorithm>
#include <array>

#include "platform/json/json.h"

namespace k8sdeploy::rollout {

namespace {

using namespace platform::json;

// The record types of Object, built once; an Object's items are Objects.
const RecordType& ObjectType() {
  // One table reads both a status condition and a container's waiting, terminated or running
  // state; keys that a given use lacks leave their member empty.
  static const RecordType condition{
      "Condition",
      {TextField<&Condition::Type>("type"), TextField<&Condition::Status>("status"),
       TextField<&Condition::Reason>("reason"), TextField<&Condition::Message>("message"),
       TextField<&Condition::StartedAt>("startedAt"), IntField<&Condition::ExitCode>("exitCode")}};
  static const RecordType state{"ContainerState",
                                {RecordField<&ContainerState::waiting>("waiting", condition),
                                 RecordField<&ContainerState::terminated>("terminated", condition),
                                 RecordField<&ContainerState::running>("running", condition)}};
  static const RecordType container{"ContainerStatus",
                                    {TextField<&ContainerStatus::Name>("name"),
                                     RecordField<&ContainerStatus::State>("state", state),
                                     RecordField<&ContainerStatus::LastState>("lastState", state),
                                     IntField<&ContainerStatus::RestartCount>("restartCount")}};
  static const RecordType reference{
      "Reference",
      {TextField<&Reference::Kind>("kind"), TextField<&Reference::Name>("name"),
       TextField<&Reference::Uid>("uid")}};
  // The keys with dots and slashes are plain JSON names, not paths. A key found in just one of
  // labels and annotations leaves that member empty in the other.
  static const RecordType marks{
      "Marks",
      {TextField<&Marks::ControllerRevisionHash>("controller-revision-hash"),
       TextField<&Marks::PodTemplateGeneration>("pod-template-generation"),
       TextField<&Marks::Revision>("deployment.kubernetes.io/revision")}};
  static const RecordType metadata{
      "Metadata",
      {TextField<&Metadata::Name>("name"), TextField<&Metadata::Namespace>("namespace"),
       TextField<&Metadata::Uid>("uid"),
       TextField<&Metadata::CreationTimestamp>("creationTimestamp"),
       IntField<&Metadata::Generation>("generation"),
       RecordField<&Metadata::labels>("labels", marks),
       RecordField<&Metadata::annotations>("annotations", marks),
       ListField<&Metadata::OwnerReferences>("ownerReferences", reference)}};
  static const RecordType rolling{"RollingUpdate",
                                  {IntField<&RollingUpdate::Partition>("partition")}};
  static const RecordType strategy{
      "Strategy",
      {TextField<&Strategy::Type>("type"),
       RecordField<&Strategy::rollingUpdate>("rollingUpdate", rolling)}};
  // A Deployment keeps its strategy under another key, so UpdateStrategy stays empty for it;
  // RolledOut reads it after the Deployment branch has returned.
  static const RecordType desired{"Desired",
                               {IntField<&Desired::Replicas>("replicas"),
                                RecordField<&Desired::UpdateStrategy>("updateStrategy", strategy)}};
  // Merges the status fields of Deployments, StatefulSets, DaemonSets and pods. A count that the
  // kind does not have, or that the server left out, stays without a value.
  static const RecordType status{
      "Status",
      {IntField<&Status::ObservedGeneration>("observedGeneration"),
       IntField<&Status::Replicas>("replicas"),
       IntField<&Status::UpdatedReplicas>("updatedReplicas"),
       IntField<&Status::ReadyReplicas>("readyReplicas"),
       IntField<&Status::AvailableReplicas>("availableReplicas"),
       IntField<&Status::DesiredNumberScheduled>("desiredNumberScheduled"),
       IntField<&Status::UpdatedNumberScheduled>("updatedNumberScheduled"),
       IntField<&Status::NumberAvailable>("numberAvailable"),
       TextField<&Status::CurrentRevision>("currentRevision"),
       TextField<&Status::UpdateRevision>("updateRevision"), TextField<&Status::Phase>("phase"),
       ListField<&Status::Conditions>("conditions", condition),
       ListField<&Status::InitContainerStatuses>("initContainerStatuses", container),
       ListField<&Status::ContainerStatuses>("containerStatuses", container)}};
  // Not const and filled in afterwards, because the "items" field refers to this very type, which
  // must exist before its field list can name it.
  static RecordType type{"Object", {}};
  if (type.fields.empty()) {
    type.fields = {TextField<&Object::ApiVersion>("apiVersion"),
                   TextField<&Object::Kind>("kind"),
                   RecordField<&Object::metadata>("metadata", metadata),
                   RecordField<&Object::desired>("spec", desired),
                   RecordField<&Object::status>("status", status),
                   RecordField<&Object::InvolvedObject>("involvedObject", reference),
                   TextField<&Object::Reason>("reason"),
                   TextField<&Object::Message>("message"),
                   TextField<&Object::Type>("type"),
                   TextField<&Object::LastTimestamp>("lastTimestamp"),
                   TextField<&Object::EventTime>("eventTime"),
                   IntField<&Object::Count>("count"),
                   ListField<&Object::Items>("items", type)};
  }
  return type;
}

// Kubernetes leaves zero counts out of its JSON, so an absent count usually reads as 0; callers
// pass another default where absence means something else, such as 1 for a StatefulSet's replicas.
int64_t Or(const std::optional<int64_t>& value, int64_t otherwise) {
  return value.value_or(otherwise);
}

std::string Counted(int64_t part, int64_t whole, std::string_view what) {
  return std::to_string(part) + " of " + std::to_string(whole) + " " + std::string(what);
}

// Compares uids, not names, since an object deleted and made again under the same name gets a new
// uid. A child without owner references belongs to nobody.
bool Owns(const Object& owner, const Object& child) {
  const std::vector<Reference>& refs = child.metadata.OwnerReferences;
  return std::any_of(refs.begin(), refs.end(),
                     [&](const Reference& r) { return r.Uid == owner.metadata.Uid; });
}

// Leaves out the colon when there is no message, so a bare reason reads "ErrImagePull" and not
// "ErrImagePull: ".
std::string ReasonAndMessage(std::string_view reason, std::string_view message) {
  std::string text(reason);
  if (!message.empty()) text.append(": ").append(message);
  return text;
}

// How a container's state reads in the diagnostics.
std::string DescribeState(const ContainerState& s) {
  // The three states are plain members that exist even when the JSON lacks them, so each is
  // recognised by a field it carries: a reason, an exit code or a start time.
  if (!s.waiting.Reason.empty()) {
    return "waiting " + ReasonAndMessage(s.waiting.Reason, s.waiting.Message);
  }
  // Tests for the presence of an exit code, not for failure, so a finished container reads
  // "terminated Completed, exit code 0".
  if (s.terminated.ExitCode.has_value()) {
    return "terminated " +
           ReasonAndMessage(s.terminated.Reason.empty() ? "Error" : s.terminated.Reason,
                            s.terminated.Message) +
           ", exit code " + std::to_string(*s.terminated.ExitCode);
  }
  // With no state given at all, Kubernetes treats a container as waiting.
  return s.running.StartedAt.empty() ? "waiting" : "running";
}

// The time an event last happened, as comparable text (RFC 3339 in UTC).
const std::string& EventTime(const Object& event) {
  // An event may lack any of these times, so the most telling one that is set is used.
  if (!event.LastTimestamp.empty()) return event.LastTimestamp;
  if (!event.EventTime.empty()) return event.EventTime;
  return event.metadata.CreationTimestamp;
}

}  // namespace

// The reset comes first so that a reused Object carries nothing over from an earlier read. A kind
// error is told from the others by the start of its text, so the two must change together.
platform::Error Decode(std::string_view json, Object* top) {
  *top = Object();
  platform::Error error = Unmarshal(json, ObjectType(), top);
  // A kind error leaves the rest read (see Unmarshal); only syntax and
  // memory faults lose it.
  return error.text().starts_with("json: cannot unmarshal") ? platform::Error() : error;
}

// Takes `top` by value so that a List's items can be moved out of it. The suffix test covers
// "List" as well as typed lists such as "EventList"; an empty list leaves `objects` empty.
void Flatten(Object top, std::vector<Object>* objects) {
  if (top.Kind.ends_with("List")) {
    *objects = std::move(top.Items);
  } else {
    objects->clear();
    objects->push_back(std::move(top));
  }
}

// Both the version and the kind must match exactly, so a Deployment of apps/v1beta2 yields an
// empty view. The results are literals and stay valid after the object is gone.
std::string_view WorkloadResource(const Object& o) {
  if (o.ApiVersion != "apps/v1") return {};
  if (o.Kind == "Deployment") return "deployment.apps";
  if (o.Kind == "StatefulSet") return "statefulset.apps";
  if (o.Kind == "DaemonSet") return "daemonset.apps";
  return {};
}

// Checks go from the earliest stage of a rollout to the last, and the first one not met fills
// `waiting`. It is empty exactly when the result is true.
bool RolledOut(const Object& w, std::string* waiting) {
  waiting->clear();
  const Status& s = w.status;
  const int64_t generation = Or(w.metadata.Generation, 0);
  const int64_t observed = Or(s.ObservedGeneration, 0);
  // Until the controller has seen the newest generation, the counts describe the previous
  // template: with generation 2 and observed 1, even 3 of 3 available replicas prove nothing.
  if (observed == 0 || generation > observed) {
    *waiting = "new generation not yet observed";
    return false;
  }
  if (w.Kind == "Deployment") {
    // With 3 wanted, 1 updated waits for new replicas; 5 in total with 3 updated waits for 2 old
    // ones to go; 3 updated with 1 available waits for availability. Without spec.replicas the
    // first check is skipped.
    const int64_t updated = Or(s.UpdatedReplicas, 0);
    if (w.desired.Replicas.has_value() && updated < *w.desired.Replicas) {
      *waiting = Counted(updated, *w.desired.Replicas, "new replicas updated");
    } else if (Or(s.Replicas, 0) > updated) {
      *waiting = std::to_string(Or(s.Replicas, 0) - updated) + " old replicas pending termination";
    } else if (Or(s.AvailableReplicas, 0) < updated) {
      *waiting = Counted(Or(s.AvailableReplicas, 0), updated, "updated replicas available");
    } else {
      return true;
    }
    return false;
  }
  const Strategy& strategy = w.desired.UpdateStrategy;
  if (strategy.Type == "OnDelete") return true;
  if (w.Kind == "StatefulSet") {
    // The API's default for a StatefulSet is 1 replica; an explicit 0 is kept and passes the
    // readiness check at once.
    const int64_t replicas = Or(w.desired.Replicas, 1);
    // Pods with an ordinal at or above the partition get the new template: 3 replicas with
    // partition 2 need 1 updated pod. A partition larger than the replicas gives a negative
    // target, which any count meets.
    const std::optional<int64_t>& partition = strategy.rollingUpdate.Partition;
    if (Or(s.ReadyReplicas, 0) < replicas) {
      *waiting = Counted(Or(s.ReadyReplicas, 0), replicas, "pods ready");
    } else if (partition.has_value()) {
      // A server defaults the partition to 0; kubectl then counts updated
      // pods, and looks at the revisions only where no partition is set.
      if (Or(s.UpdatedReplicas, 0) >= replicas - *partition) return true;
      *waiting = Counted(Or(s.UpdatedReplicas, 0), replicas - *partition,
                         *partition > 0 ? "new pods updated above the partition" : "pods updated");
    } else if (s.UpdateRevision != s.CurrentRevision) {
      *waiting =
          Counted(Or(s.UpdatedReplicas, 0), replicas, "pods at revision ") + s.UpdateRevision;
    } else {
      return true;
    }
    return false;
  }
  // A DaemonSet wants one pod per matching node, so with no such node the target is 0 and it is
  // done.
  const int64_t desired = Or(s.DesiredNumberScheduled, 0);
  // Updated pods are checked before available ones because the available count includes old pods:
  // 4 of 4 available with 3 updated is still rolling.
  if (Or(s.UpdatedNumberScheduled, 0) < desired) {
    *waiting = Counted(Or(s.UpdatedNumberScheduled, 0), desired, "new pods updated");
  } else if (Or(s.NumberAvailable, 0) < desired) {
    *waiting = Counted(Or(s.NumberAvailable, 0), desired, "updated pods available");
  } else {
    return true;
  }
  return false;
}

// Covers pods of every revision, owned directly (StatefulSet, DaemonSet) or through a ReplicaSet
// (Deployment). The ReplicaSets are gathered in a pass of their own, so the order of `objects`
// does not matter.
std::vector<const Object*> PodsOf(const Object& w, const std::vector<Object>& objects) {
  std::vector<const Object*> sets, pods;
  for (const Object& o : objects) {
    if (o.Kind == "ReplicaSet" && Owns(w, o)) sets.push_back(&o);
  }
  for (const Object& o : objects) {
    if (o.Kind != "Pod") continue;
    if (Owns(w, o) ||
        std::any_of(sets.begin(), sets.end(), [&](const Object* rs) { return Owns(*rs, o); })) {
      pods.push_back(&o);
    }
  }
  return pods;
}

// For a Deployment the current template is that of its newest ReplicaSet; for the other kinds a
// label on each pod is compared with the workload.
std::vector<const Object*> NewPods(const Object& w, const std::vector<Object>& objects) {
  std::vector<const Object*> pods;
  if (w.Kind == "Deployment") {
    // The newest ReplicaSet: the highest revision, then the latest made.
    const Object* newest = nullptr;
    // The revision is text but must compare as a number, or "10" would rank below "9". An empty,
    // non-numeric or too large one counts as 0.
    auto revision = [](const Object& rs) {
      int64_t n = 0;
      for (char c : rs.metadata.annotations.Revision) {
        // The bound is tested before multiplying, so n * 10 plus a digit cannot overflow.
        if (c < '0' || c > '9' || n > (INT64_MAX - 9) / 10) return int64_t{0};
        n = n * 10 + (c - '0');
      }
      return n;
    };
    for (const Object& o : objects) {
      if (o.Kind != "ReplicaSet" || !Owns(w, o)) continue;
      if (newest == nullptr || revision(o) > revision(*newest) ||
          (revision(o) == revision(*newest) &&
           o.metadata.CreationTimestamp > newest->metadata.CreationTimestamp)) {
        newest = &o;
      }
    }
    // Before a ReplicaSet exists there are no new pods, and the result is empty.
    if (newest == nullptr) return pods;
    for (const Object& o : objects) {
      if (o.Kind == "Pod" && Owns(*newest, o)) pods.push_back(&o);
    }
    return pods;
  }
  for (const Object* pod : PodsOf(w, objects)) {
    // A StatefulSet's pods are matched by revision hash, a DaemonSet's by generation, compared as
    // text ("3" for 3). Where the label's generation or the update revision is missing, nothing
    // rules the pod out and it counts as current.
    const Marks& l = pod->metadata.labels;
    bool current =
        w.Kind == "StatefulSet"
            ? w.status.UpdateRevision.empty() || l.ControllerRevisionHash == w.status.UpdateRevision
            : l.PodTemplateGeneration.empty() ||
                  l.PodTemplateGeneration == std::to_string(Or(w.metadata.Generation, 0));
    if (current) pods.push_back(pod);
  }
  return pods;
}

std::string DoomOf(const Object& pod) {
  // The waiting reasons a container does not leave unaided.
  static constexpr std::array<std::string_view, 7> kDoomed = {
      "ErrImagePull",         "ImagePullBackOff",  "InvalidImageName", "CreateContainerConfigError",
      "CreateContainerError", "RunContainerError", "CrashLoopBackOff"};
  // Init containers come first because the others cannot start until they are done, so their
  // trouble is the cause to report.
  for (const auto* list : {&pod.status.InitContainerStatuses, &pod.status.ContainerStatuses}) {
    for (const ContainerStatus& c : *list) {
      const ContainerState& s = c.State;
      if (std::find(kDoomed.begin(), kDoomed.end(), s.waiting.Reason) != kDoomed.end()) {
        return ReasonAndMessage(s.waiting.Reason, s.waiting.Message);
      }
      // A failed run needs two restarts before it counts, so a single early crash may still
      // recover: exit code 137 after 2 restarts is doom, exit code 1 after 1 restart is not. Exit
      // code 0, or none, is no failure.
      if (Or(s.terminated.ExitCode, 0) != 0 && Or(c.RestartCount, 0) >= 2) {
        return ReasonAndMessage(s.terminated.Reason.empty() ? "Error" : s.terminated.Reason,
                                "exit code " + std::to_string(*s.terminated.ExitCode));
      }
    }
  }
  return {};
}

std::string DeadlineOf(const Object& w) {
  for (const Condition& c : w.status.Conditions) {
    // All three must match, as a condition with status False alone does not say that the deadline
    // has passed.
    if (c.Type == "Progressing" && c.Status == "False" && c.Reason == "ProgressDeadlineExceeded") {
      return ReasonAndMessage(c.Reason, c.Message);
    }
  }
  return {};
}

void AppendClusterText(std::string* line, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  static constexpr std::string_view kCut = "\xe2\x80\xa6";  // U+2026
  // Where the line is cut should the rest not fit: the last unit boundary
  // that leaves room for kCut (a line that is already too long is cut back
  // to a character boundary).
  size_t cut = std::min(line->size(), kMaxLine - kCut.size());
  // Steps back over UTF-8 continuation bytes (10xxxxxx), so that the cut does not split a
  // character.
  while (cut > 0 && cut < line->size() &&
         (static_cast<unsigned char>((*line)[cut]) & 0xc0) == 0x80) {
    --cut;
  }
  // Each round takes one unit, a whole character or a single bad byte: `i` moves by its length in
  // the text, while the line grows by the length of what is shown.
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The length of a well-formed UTF-8 sequence at i, 0 if there is none.
    size_t n = c < 0x80                 ? 1
               : c >= 0xc2 && c <= 0xdf ? 2
               : c >= 0xe0 && c <= 0xef ? 3
               : c >= 0xf0 && c <= 0xf4 ? 4
                                        : 0;
    // A sequence that the text ends in the middle of is broken, so its bytes are escaped one by
    // one.
    if (i + n > text.size()) n = 0;
    for (size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) n = 0;
    }
    const auto c1 = n > 1 ? static_cast<unsigned char>(text[i + 1]) : 0;
    // The lead byte narrows what may follow it: 0xe0 0x80 0xaf is a long form of "/", and 0xc2
    // 0x9b is a single character that terminals may take as ESC [.
    if ((c == 0xe0 && c1 < 0xa0) || (c == 0xed && c1 > 0x9f) || (c == 0xf0 && c1 < 0x90) ||
        (c == 0xf4 && c1 > 0x8f) || (c == 0xc2 && c1 < 0xa0)) {
      n = 0;  // overlong, surrogate, past U+10FFFF, or a C1 control
    }
    char escape[4] = {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
    std::string_view unit = text.substr(i, n);
    // The backslash is doubled so that a literal "\n" in the cluster's text cannot be mistaken for
    // an escaped line break.
    if (c == '\n' || c == '\r' || c == '\t' || c == '\\') {
      escape[1] = c == '\n' ? 'n' : c == '\r' ? 'r' : c == '\t' ? 't' : '\\';
      unit = {escape, 2};
    } else if (n == 0 || c < 0x20 || c == 0x7f) {
      unit = {escape, 4};
      // Just one byte is consumed, so the bytes after it are judged afresh: 0xed 0xa0 0x80 becomes
      // three escapes.
      n = 1;
    }
    // The unit is added whole or not at all, so an escape is not cut in half.
    if (line->size() + unit.size() > kMaxLine) {
      line->resize(cut);
      line->append(kCut);
      return;
    }
    line->append(unit);
    // The cut stops moving once the mark would no longer fit behind it, while text goes on being
    // added; a line of exactly kMaxLine bytes thus stays whole and unmarked.
    if (line->size() + kCut.size() <= kMaxLine) cut = line->size();
    i += n;
  }
  // Reached with a line that was too long from the start and an empty `text`; any unit to add
  // would have cut it above.
  if (line->size() > kMaxLine) {
    line->resize(cut);
    line->append(kCut);
  }
}

// The parts share one kMaxLine, so long names leave less room for `text`. The last append also
// trims what the literal pieces added, even if `text` is empty.
std::string Headline(const Object& w, std::string_view text) {
  std::string line(WorkloadResource(w));
  line += '/';
  AppendClusterText(&line, w.metadata.Name);
  line += " (";
  AppendClusterText(&line, w.metadata.Namespace);
  line += "): ";
  AppendClusterText(&line, text);
  return line;
}

void Explain(const Object& w, std::string_view waiting, const std::vector<Object>& objects,
             const std::vector<Object>& events, std::vector<std::string>* lines) {
  constexpr size_t kMaxPods = 10, kMaxEvents = 10;
  // One line: `ours` as it is, then cluster text.
  auto add = [lines](std::string ours, std::string_view theirs) {
    AppendClusterText(&ours, theirs);
    lines->push_back(std::move(ours));
  };
  auto condition = [&](const char* ours, const Condition& c) {
    add(ours, c.Type + " " + c.Status + " " + ReasonAndMessage(c.Reason, c.Message));
  };
  // Already escaped and bounded, so it bypasses `add`, which would double its backslashes.
  lines->push_back(Headline(w, waiting));
  for (const Condition& c : w.status.Conditions) condition("  condition ", c);
  std::vector<const Object*> pods = PodsOf(w, objects);
  // Collects whose events to show: the workload, its ReplicaSets and its pods, including ready
  // pods and those beyond the limit.
  std::vector<std::string> uids = {w.metadata.Uid};
  for (const Object& o : objects) {
    if (o.Kind == "ReplicaSet" && Owns(w, o)) uids.push_back(o.metadata.Uid);
  }
  size_t unready = 0;
  for (const Object* pod : pods) {
    uids.push_back(pod->metadata.Uid);
    const std::vector<Condition>& cs = pod->status.Conditions;
    // A pod that has no Ready condition yet counts as not ready.
    if (std::any_of(cs.begin(), cs.end(),
                    [](const Condition& c) { return c.Type == "Ready" && c.Status == "True"; })) {
      continue;
    }
    // Counting goes on past the limit so that the rest can be summed up: 12 unready pods give 10
    // described and "and 2 more".
    if (++unready > kMaxPods) continue;
    add("  pod ", pod->metadata.Name + ": " + pod->status.Phase);
    for (const Condition& c : pod->status.Conditions) {
      if (c.Status == "False" && !c.Message.empty()) condition("    condition ", c);
    }
    for (const auto* list : {&pod->status.InitContainerStatuses, &pod->status.ContainerStatuses}) {
      const bool init = list == &pod->status.InitContainerStatuses;
      for (const ContainerStatus& c : *list) {
        std::string text = c.Name + ": " + DescribeState(c.State);
        // The previous run is added if it ended, since a container waiting to restart shows there
        // how it failed.
        if (c.LastState.terminated.ExitCode.has_value()) {
          text += "; last " + DescribeState(c.LastState);
        }
        text += "; restarts " + std::to_string(Or(c.RestartCount, 0));
        add(init ? "    init container " : "    container ", text);
      }
    }
  }
  if (unready > kMaxPods) {
    add("  and " + std::to_string(unready - kMaxPods) + " more pods not ready", {});
  }
  std::vector<const Object*> found;
  for (const Object& e : events) {
    // The type is checked here too, so `events` may hold Normal events or other objects.
    if (e.Type == "Warning" &&
        std::find(uids.begin(), uids.end(), e.InvolvedObject.Uid) != uids.end()) {
      found.push_back(&e);
    }
  }
  // Stable, so events with the same time keep the order of the listing.
  std::stable_sort(found.begin(), found.end(),
                   [](const Object* a, const Object* b) { return EventTime(*a) < EventTime(*b); });
  // The oldest are at the front, so dropping from there keeps the newest, still oldest first.
  if (found.size() > kMaxEvents) found.erase(found.begin(), found.end() - kMaxEvents);
  for (const Object* e : found) {
    std::string text = e->InvolvedObject.Kind + "/" + e->InvolvedObject.Name + ": " +
                       ReasonAndMessage(e->Reason, e->Message);
    // A count above 1 after the default of 1 means the field is present, so reading it is valid.
    if (Or(e->Count, 1) > 1) text += " (x" + std::to_string(*e->Count) + ")";
    add("  event ", text);
  }
}

std::vector<std::pair<std::string, std::string>> CrashedContainers(
    const Object& w, const std::vector<Object>& objects) {
  std::vector<std::pair<std::string, std::string>> found;
  for (const Object* pod : PodsOf(w, objects)) {
    for (const auto* list : {&pod->status.InitContainerStatuses, &pod->status.ContainerStatuses}) {
      for (const ContainerStatus& c : *list) {
        // A container that runs again still counts if its last run failed. The waiting reason also
        // catches one that keeps exiting with code 0. However many tests match, it is listed once.
        if (Or(c.LastState.terminated.ExitCode, 0) != 0 ||
            Or(c.State.terminated.ExitCode, 0) != 0 ||
            c.State.waiting.Reason == "CrashLoopBackOff") {
          found.emplace_back(pod->metadata.Name, c.Name);
        }
      }
    }
  }
  return found;
}

}  // namespace k8sdeploy::rollout

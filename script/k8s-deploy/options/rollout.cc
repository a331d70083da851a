#include "script/k8s-deploy/options/rollout.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "common/command/command.h"
#include "common/log/log.h"
#include "common/util/util.h"
#include "platform/base/format.h"
#include "platform/context/context.h"
#include "platform/process/process.h"
#include "script/k8s-deploy/options/deploy_options.h"
#include "script/k8s-deploy/options/retries.h"
#include "script/k8s-deploy/options/rollout_status.h"

namespace k8sdeploy {

namespace {

using Clock = std::chrono::steady_clock;
using rollout::Object;

// The most crashed containers whose previous log the diagnostics show.
constexpr size_t kMaxLogs = 3;
constexpr char kLogTail[] = "20";
// A kubectl output template: {"kind":"<kind>","items":[<each apps/v1 item>,{}]}.
constexpr char kAppsObjects[] =
    R"('jsonpath={"{\"kind\":\""}{.kind}{"\",\"items\":["}{range .items[?(@.apiVersion=="apps/v1")]}{@}{","}{end}{"{}]}"}')";

struct Tracked {
  Object object;        // as last read
  std::string waiting;  // what it still waits for; empty once rolled out
  int doomed = 0;       // polls in a row with all its new pods doomed
};

class Wait {
 public:
  Wait(std::string_view ns, std::string_view yamlPath, int64_t seconds, bool failFast,
       const RolloutIo& io)
      : ns_(ns), yamlPath_(yamlPath), seconds_(seconds), failFast_(failFast), io_(io) {}

  platform::Error Run() {
    const Clock::duration budget = std::chrono::seconds(seconds_);
    deadline_ = io_.now() + budget;
    // The last poll leaves the diagnostics their share of the budget.
    const Clock::time_point lastPoll =
        deadline_ - std::min<Clock::duration>(budget / 4, std::chrono::seconds(10));
    std::string cause;
    for (bool first = true;; first = false) {
      const Clock::time_point began = io_.now();
      platform::Error error = Poll(first);
      if (!error.ok()) {
        if (workloads_.empty() || io_.now() < deadline_) return error;
        break;  // the budget ended the read: what was seen last stands
      }
      if (std::all_of(workloads_.begin(), workloads_.end(),
                      [](const Tracked& w) { return w.waiting.empty(); })) {
        io_.log("k8s rollout successed!");
        return platform::Error();
      }
      cause = Decide();
      if (!cause.empty() || began >= lastPoll) break;
      const Clock::time_point next = std::min(began + kPollInterval, lastPoll);
      if (!io_.pause(std::max(next - io_.now(), Clock::duration::zero())).ok()) break;
    }
    if (cause.empty()) {
      failing_ = 0;
      while (workloads_[failing_].waiting.empty()) ++failing_;
      const Tracked& w = workloads_[failing_];
      cause = rollout::Headline(w.object, w.waiting + " after " + std::to_string(seconds_) + "s");
    }
    Diagnose();
    return platform::Error(std::move(cause));
  }

 private:
  // Runs a kubectl line, logged the first time, with its output into `out`.
  platform::Error Capture(const std::string& command, std::string* out) {
    if (std::find(logged_.begin(), logged_.end(), command) == logged_.end()) {
      io_.log(command);
      logged_.push_back(command);
    }
    return io_.capture(command, out);
  }

  // Runs a kubectl line that prints JSON and reads it.
  platform::Error Read(const std::string& command, Object* top) {
    std::string out;
    platform::Error error = Capture(command, &out);
    return error.ok() ? rollout::Decode(out, top) : error;
  }

  platform::Error Read(const std::string& command, std::vector<Object>* objects) {
    Object top;
    platform::Error error = Read(command, &top);
    if (error.ok()) rollout::Flatten(std::move(top), objects);
    return error;
  }

  // The manifest's workloads as the first poll reads them.
  platform::Error ReadManifest(std::vector<Object>* objects) {
    // Only the manifest's apps/v1 objects, printed as one JSON List: the
    // install manifests' large definitions are not printed and read again.
    // A manifest of one object comes back as its kind and no items; a
    // workload alone is then read whole.
    const std::string file = platform::ShellQuote(yamlPath_);
    Object top;
    platform::Error error =
        Read(KubectlCommand(ns_, "get -f " + file + " -o " + kAppsObjects), &top);
    if (error.ok() && top.Kind != "List") {
      top.ApiVersion = "apps/v1";
      if (!rollout::WorkloadResource(top).empty()) {
        error = Read(KubectlCommand(ns_, "get -f " + file + " -o json"), &top);
      }
    }
    if (error.ok()) rollout::Flatten(std::move(top), objects);
    return error;
  }

  // Takes a fresher read of a tracked workload.
  void Update(Object&& o) {
    for (Tracked& w : workloads_) {
      if (o.Kind == w.object.Kind && o.metadata.Uid == w.object.metadata.Uid) {
        w.object = std::move(o);
        rollout::RolledOut(w.object, &w.waiting);
        return;
      }
    }
  }

  platform::Error Poll(bool first) {
    if (first || !listable_) {
      std::vector<Object> objects;
      platform::Error error = ReadManifest(&objects);
      if (!error.ok()) return error;
      for (Object& o : objects) {
        if (rollout::WorkloadResource(o).empty()) continue;
        if (first) {
          workloads_.push_back({std::move(o), {}, 0});
        } else {
          Update(std::move(o));
        }
      }
    }
    std::vector<std::string> namespaces;
    for (Tracked& w : workloads_) {
      const std::string& ns = w.object.metadata.Namespace;
      if (!rollout::RolledOut(w.object, &w.waiting) &&
          std::find(namespaces.begin(), namespaces.end(), ns) == namespaces.end()) {
        namespaces.push_back(ns);
      }
    }
    listed_.clear();
    if (!listable_) return platform::Error();
    for (const std::string& ns : namespaces) {
      std::vector<Object> objects;
      platform::Error error =
          Read(KubectlCommand(ns,
                              "get deployments.apps,statefulsets.apps,daemonsets.apps,"
                              "replicasets.apps,pods -o json"),
               &objects);
      if (!error.ok()) {
        if (io_.now() >= deadline_) return error;
        // A role that may read its workloads but not list pods: the wait
        // goes on with the workloads alone, as kubectl rollout status does.
        listable_ = false;
        io_.log("rollout wait: cannot list the pods of namespace " + platform::ShellQuote(ns) +
                " (" + error.text() + "); waiting on the workloads' status alone");
        return Poll(false);
      }
      for (const Object& o : objects) {
        if (!rollout::WorkloadResource(o).empty()) Update(Object(o));
      }
      listed_[ns] = std::move(objects);
    }
    return platform::Error();
  }

  // The fatal text of the first failing workload, or empty.
  std::string Decide() {
    std::string cause;
    for (size_t i = 0; i < workloads_.size(); ++i) {
      Tracked& w = workloads_[i];
      if (w.waiting.empty()) continue;
      std::string why = rollout::DeadlineOf(w.object);
      if (why.empty()) {
        std::string first;
        for (const Object* pod : rollout::NewPods(w.object, listed_[w.object.metadata.Namespace])) {
          std::string doom = rollout::DoomOf(*pod);
          if (doom.empty()) {
            first.clear();
            break;
          }
          if (first.empty()) first = std::move(doom);
        }
        w.doomed = first.empty() ? 0 : w.doomed + 1;
        if (w.doomed >= kDoomedPolls) why = std::move(first);
      }
      if (failFast_ && !why.empty() && cause.empty()) {
        failing_ = i;
        cause = rollout::Headline(w.object, why);
      }
    }
    return cause;
  }

  void Diagnose() {
    std::vector<size_t> order;  // the failing workload first
    if (!workloads_[failing_].waiting.empty()) order.push_back(failing_);
    for (size_t i = 0; i < workloads_.size(); ++i) {
      if (i != failing_ && !workloads_[i].waiting.empty()) order.push_back(i);
    }
    std::map<std::string, std::vector<Object>> events;
    for (size_t i : order) {
      const std::string& ns = workloads_[i].object.metadata.Namespace;
      if (events.contains(ns) || io_.now() >= deadline_) continue;
      std::vector<Object> found;
      if (Read(KubectlCommand(ns, "get events --field-selector type=Warning -o json"), &found)
              .ok()) {
        events[ns] = std::move(found);
      }
    }
    size_t logs = 0;
    for (size_t i : order) {
      const Object& w = workloads_[i].object;
      const std::string& ns = w.metadata.Namespace;
      std::vector<std::string> lines;
      rollout::Explain(w, workloads_[i].waiting, listed_[ns], events[ns], &lines);
      for (const std::string& line : lines) io_.log(line);
      for (const auto& [pod, container] : rollout::CrashedContainers(w, listed_[ns])) {
        if (logs == kMaxLogs || io_.now() >= deadline_) break;
        ++logs;
        std::string command = KubectlCommand(ns, "logs " + platform::ShellQuote(pod) + " -c " +
                                                     platform::ShellQuote(container) +
                                                     " --previous --tail=" + kLogTail + " 2>&1");
        std::string out;
        platform::Error error = Capture(command, &out);
        std::string head = "  log ";
        rollout::AppendClusterText(&head, pod + "/" + container + " (previous run" +
                                              (error.ok() ? "" : ", " + error.text()) + "):");
        io_.log(head);
        std::string_view rest = out;
        while (!rest.empty()) {
          size_t end = std::min(rest.find('\n'), rest.size());
          std::string line = "    | ";
          rollout::AppendClusterText(&line, rest.substr(0, end));
          io_.log(line);
          rest.remove_prefix(std::min(end + 1, rest.size()));
        }
      }
    }
  }

  std::string ns_, yamlPath_;
  int64_t seconds_;
  bool failFast_;
  const RolloutIo& io_;
  std::vector<std::string> logged_;
  std::vector<Tracked> workloads_;
  // The latest listing of each namespace with a workload not ready.
  std::map<std::string, std::vector<Object>> listed_;
  size_t failing_ = 0;    // the workload the fatal text names
  bool listable_ = true;  // whether pods may be listed
  Clock::time_point deadline_;
};

}  // namespace

platform::Error AwaitRollout(std::string_view ns, std::string_view yamlPath, int64_t seconds,
                             bool failFast, const RolloutIo& io) {
  return Wait(ns, yamlPath, seconds, failFast, io).Run();
}

void WaitForRollout(std::string_view ns, std::string_view yamlPath, int64_t seconds, bool failFast,
                    int retries) {
  // One time limit for the whole wait, cancelled on every way out as in Run.
  auto [ctx, cancel] = platform::WithTimeout(std::chrono::seconds(seconds));
  struct Cancel {
    platform::CancelFunc& cancel;
    ~Cancel() { cancel(); }
  } on_exit{cancel};
  RolloutIo io;
  io.capture = [&ctx, retries](const std::string& command, std::string* out) {
    if (retries == 0) {
      return common::command::RunWithContext(command, ctx, platform::Output{out, nullptr});
    }
    return RunAttempts(retries, "k8s rollout failed!", ctx,
                       [&](const platform::Context& attemptCtx, std::string* tail) {
                         out->clear();  // an earlier attempt's part
                         return common::command::RunWithContext(command, attemptCtx, {out, tail});
                       });
  };
  io.pause = [&ctx](std::chrono::nanoseconds d) { return platform::Pause(d, ctx); };
  io.now = [] { return Clock::now(); };
  io.log = [](std::string_view line) { common::log::Info(line); };
  common::util::CheckErr(AwaitRollout(ns, yamlPath, seconds, failFast, io), "k8s rollout failed!");
}

}  // namespace k8sdeploy

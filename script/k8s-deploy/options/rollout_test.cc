/*
 * Checks the rollout decisions on small JSON texts, then runs the whole wait against a simulated
 * cluster. One and Many decode the texts for the first group; the second sets FakeCluster's
 * answers, passes its Io to AwaitRollout and compares the commands run, the lines logged and the
 * error returned. Time moves when the wait pauses, so long budgets cost no real time and the
 * number of polls is exact. Commands and log lines are compared word for word, so a change in
 * their text or order must be made here as well.
 */
#include "script/k8s-deploy/options/rollout.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "script/k8s-deploy/options/rollout_status.h"

namespace k8sdeploy {
namespace {

using rollout::Object;

// Uses EXPECT because GoogleTest's ASSERT macros need a function that returns void; after a
// failure the caller goes on with whatever was read.
Object One(const std::string& json) {
  Object top;
  platform::Error error = rollout::Decode(json, &top);
  EXPECT_TRUE(error.ok()) << error.text();
  return top;
}

// Gives a List's items, or a vector of one for a single object.
std::vector<Object> Many(const std::string& json) {
  std::vector<Object> objects;
  rollout::Flatten(One(json), &objects);
  return objects;
}

TEST(RolloutStatusTest, WorkloadsDecideAsRolloutStatusDoes) {
  // The text stops after "status":, so each row below supplies the status and the brace that
  // closes the object.
  const std::string deploy = R"({"apiVersion":"apps/v1","kind":"Deployment",
      "metadata":{"generation":2},"spec":{"replicas":3},"status":)";
  // The "%s" is a marker that withStrategy replaces, not a printf format; the replacement brings
  // its own leading comma.
  const std::string sts = R"({"apiVersion":"apps/v1","kind":"StatefulSet",
      "metadata":{"generation":1},"spec":{"replicas":3%s},"status":)";
  auto withStrategy = [&](const std::string& strategy) {
    // Works on a copy, so the template with its marker can be used for the next row.
    std::string s = sts;
    return s.replace(s.find("%s"), 2, strategy);
  };
  // All 3 ready, `updated` of them at the update revision.
  auto rolling = [&](int partition, int updated) {
    // The two revisions differ in each of these rows, so one that counts as rolled out shows that
    // the updated pods decided. Partition 2 of 3 replicas needs 1 updated pod, partition 0 needs
    // all 3.
    return withStrategy(R"(,"updateStrategy":{"type":"RollingUpdate","rollingUpdate":
        {"partition":)" + std::to_string(partition) + "}}") +
           R"({"observedGeneration":1,"readyReplicas":3,"updatedReplicas":)" +
           std::to_string(updated) + R"(,"currentRevision":"db-1","updateRevision":"db-2"}})";
  };
  const std::string ds = R"({"apiVersion":"apps/v1","kind":"DaemonSet",
      "metadata":{"generation":1},"spec":{%s},"status":)";
  auto daemon = [&](const std::string& fields) {
    std::string s = ds;
    return s.replace(s.find("%s"), 2, fields);
  };
  // Several rows hold a count that would pass if the checks ran in another order: the first has 3
  // of 3 available but an old generation observed, and one DaemonSet has 4 available while just 3
  // are updated.
  struct Case {
    std::string json;
    std::string waiting;  // empty: rolled out
  } cases[] = {
      {deploy + R"({"observedGeneration":1,"updatedReplicas":3,"availableReplicas":3}})",
       "new generation not yet observed"},
      {deploy + R"({"observedGeneration":2,"replicas":3,"updatedReplicas":1}})",
       "1 of 3 new replicas updated"},
      {deploy + R"({"observedGeneration":2,"replicas":5,"updatedReplicas":3}})",
       "2 old replicas pending termination"},
      {deploy + R"({"observedGeneration":2,"replicas":3,"updatedReplicas":3,
          "availableReplicas":1}})",
       "1 of 3 updated replicas available"},
      {deploy + R"({"observedGeneration":2,"replicas":3,"updatedReplicas":3,
          "availableReplicas":3}})",
       ""},
      {withStrategy("") + R"({"observedGeneration":1,"readyReplicas":2}})", "2 of 3 pods ready"},
      {withStrategy("") + R"({"observedGeneration":1,"readyReplicas":3,"updatedReplicas":1,
          "currentRevision":"db-1","updateRevision":"db-2"}})",
       "1 of 3 pods at revision db-2"},
      {rolling(2, 0), "0 of 1 new pods updated above the partition"},
      {rolling(2, 1), ""},
      // With the partition a server defaults, updated pods count, not the
      // revision the controller has yet to move on.
      {rolling(0, 3), ""},
      {rolling(0, 2), "2 of 3 pods updated"},
      {withStrategy(R"(,"updateStrategy":{"type":"OnDelete"})") +
           R"({"observedGeneration":1,"readyReplicas":0}})",
       ""},
      {daemon("") + R"({"observedGeneration":0}})", "new generation not yet observed"},
      {daemon("") + R"({"observedGeneration":1,"desiredNumberScheduled":4,
          "updatedNumberScheduled":3,"numberAvailable":4}})",
       "3 of 4 new pods updated"},
      {daemon("") + R"({"observedGeneration":1,"desiredNumberScheduled":4,
          "updatedNumberScheduled":4,"numberAvailable":2}})",
       "2 of 4 updated pods available"},
      {daemon(R"("updateStrategy":{"type":"OnDelete"})") +
           R"({"observedGeneration":1,"desiredNumberScheduled":4}})",
       ""},
  };
  for (const Case& c : cases) {
    std::string waiting;
    bool done = rollout::RolledOut(One(c.json), &waiting);
    // The result and the text must agree: a row with no expected text must be rolled out, and any
    // other must not.
    EXPECT_EQ(done, c.waiting.empty()) << c.json;
    EXPECT_EQ(done ? "" : waiting, c.waiting) << c.json;
  }
}

// A Deployment at revision 2 with a pod of each ReplicaSet, whose new pod's
// container is in `state` with `restarts`.
std::vector<Object> DeploymentWithPods(const std::string& state, int restarts,
                                       const std::string& init = "[]") {
  // The Deployment itself is not in the list; the ReplicaSets name it by uid "d", which the
  // caller's object must carry. The old pod is ready, to show that it is kept apart from the new
  // one. The Widget at the end has an object where a number is read and a string where a list is,
  // which decoding must pass over.
  std::string json = R"({"kind":"List","items":[
    {"apiVersion":"apps/v1","kind":"ReplicaSet","metadata":{"name":"web-1","uid":"rs1",
      "annotations":{"deployment.kubernetes.io/revision":"1"},
      "ownerReferences":[{"kind":"Deployment","name":"web","uid":"d"}]}},
    {"apiVersion":"apps/v1","kind":"ReplicaSet","metadata":{"name":"web-2","uid":"rs2",
      "annotations":{"deployment.kubernetes.io/revision":"2"},
      "ownerReferences":[{"kind":"Deployment","name":"web","uid":"d"}]}},
    {"apiVersion":"v1","kind":"Pod","metadata":{"name":"web-1-a","uid":"p1",
      "ownerReferences":[{"kind":"ReplicaSet","name":"web-1","uid":"rs1"}]},
      "status":{"phase":"Running","conditions":[{"type":"Ready","status":"True"}],
      "containerStatuses":[{"name":"web","ready":true,"state":{"running":{"startedAt":"t"}}}]}},
    {"apiVersion":"v1","kind":"Pod","metadata":{"name":"web-2-b","uid":"p2",
      "ownerReferences":[{"kind":"ReplicaSet","name":"web-2","uid":"rs2"}]},
      "status":{"phase":"Pending","conditions":[{"type":"Ready","status":"False"}],
      "initContainerStatuses":)" +
                     init + R"(,"containerStatuses":[{"name":"web","state":)" + state +
                     R"(,"lastState":{"terminated":{"exitCode":1,"reason":"Error"}},
      "restartCount":)" +
                     std::to_string(restarts) +
                     R"(}]}},
    {"apiVersion":"other.io/v1","kind":"Widget","status":{"replicas":{"odd":true},
      "conditions":"not a list"}}]})";
  return Many(json);
}

TEST(RolloutStatusTest, DoomedPodsAreTheNewOnesThatCannotStart) {
  // The uid is all that ties this object to the ReplicaSets of the helper.
  Object d = One(R"({"apiVersion":"apps/v1","kind":"Deployment","metadata":{"uid":"d"}})");
  // The terminated rows mark the edges: code 137 with 2 restarts is doom, code 1 with 1 restart is
  // not yet, and code 0 is none even after 5. In the last row the main container merely waits
  // while its init container is the cause.
  struct Case {
    std::string state;
    int restarts;
    std::string init;
    std::string doom;
  } cases[] = {
      {R"({"waiting":{"reason":"ImagePullBackOff","message":"Back-off pulling image \"x\""}})", 0,
       "[]", "ImagePullBackOff: Back-off pulling image \"x\""},
      {R"({"waiting":{"reason":"ErrImagePull"}})", 0, "[]", "ErrImagePull"},
      {R"({"waiting":{"reason":"CreateContainerConfigError","message":"secret \"s\" not found"}})",
       0, "[]", "CreateContainerConfigError: secret \"s\" not found"},
      {R"({"waiting":{"reason":"ContainerCreating"}})", 0, "[]", ""},
      {R"({"terminated":{"exitCode":137,"reason":"OOMKilled"}})", 2, "[]",
       "OOMKilled: exit code 137"},
      {R"({"terminated":{"exitCode":1}})", 1, "[]", ""},
      {R"({"terminated":{"exitCode":0,"reason":"Completed"}})", 5, "[]", ""},
      {R"({"waiting":{"reason":"PodInitializing"}})", 0,
       R"([{"name":"init","state":{"waiting":{"reason":"CrashLoopBackOff","message":"back-off"}}}])",
       "CrashLoopBackOff: back-off"},
  };
  for (const Case& c : cases) {
    std::vector<Object> objects = DeploymentWithPods(c.state, c.restarts, c.init);
    std::vector<const Object*> pods = rollout::NewPods(d, objects);
    // Fatal, as the checks below read the first element.
    ASSERT_EQ(pods.size(), 1u);
    EXPECT_EQ(pods[0]->metadata.Name, "web-2-b");
    EXPECT_EQ(rollout::DoomOf(*pods[0]), c.doom) << c.state;
    // Both pods belong to the Deployment, though one is of the old revision.
    EXPECT_EQ(rollout::PodsOf(d, objects).size(), 2u);
  }
  // The Available condition, also False, comes first, so the search must go on past a condition
  // that does not match.
  Object stuck = One(R"({"apiVersion":"apps/v1","kind":"Deployment","status":{"conditions":[
      {"type":"Available","status":"False"},{"type":"Progressing","status":"False",
       "reason":"ProgressDeadlineExceeded","message":"ReplicaSet \"web-2\" has timed out progressing."}]}})");
  EXPECT_EQ(rollout::DeadlineOf(stuck),
            "ProgressDeadlineExceeded: ReplicaSet \"web-2\" has timed out progressing.");
  EXPECT_EQ(rollout::DeadlineOf(d), "");
}

TEST(RolloutStatusTest, ExplainShowsInitContainersAndBoundsThePods) {
  // The DaemonSet is the first item, so objects[0] is the workload and objects[1] is the pod
  // agent-0.
  std::string items = R"({"apiVersion":"apps/v1","kind":"DaemonSet","metadata":{"uid":"ds",
      "name":"agent","namespace":"kube-system"},"status":{"conditions":[]}})";
  for (int i = 0; i < 12; ++i) {
    // The owner reference carries nothing but a uid, which is enough to match. The message holds
    // the JSON escape for ESC, so decoding yields a real control byte that the output must show as
    // \x1b.
    items += R"(,{"kind":"Pod","metadata":{"name":"agent-)" + std::to_string(i) + R"(","uid":"p)" +
             std::to_string(i) +
             R"(","ownerReferences":[{"uid":"ds"}]},
        "status":{"phase":"Pending","conditions":[{"type":"Initialized","status":"False",
        "reason":"ContainersNotInitialized","message":"containers with incomplete status: [init]"}],
        "initContainerStatuses":[{"name":"init","state":{"terminated":{"exitCode":3,
        "reason":"Error","message":"no )"
             "\\u001b"
             R"([1mconfig"}},"restartCount":2}],
        "containerStatuses":[{"name":"agent","state":{"waiting":{"reason":"PodInitializing"}}}]}})";
  }
  std::vector<Object> objects = Many(R"({"kind":"List","items":[)" + items + "]}");
  // A Warning event of each pod, listed newest first, and a Normal one.
  std::string events = R"({"type":"Normal","involvedObject":{"uid":"p0"},"reason":"Pulled"})";
  for (int i = 11; i >= 0; --i) {
    // The seconds run from 10 to 21, two digits each, so they sort as text. The two oldest, of
    // agent-0 and agent-1, are the ones to be dropped.
    events += R"(,{"type":"Warning","involvedObject":{"kind":"Pod","name":"agent-)" +
              std::to_string(i) + R"(","uid":"p)" + std::to_string(i) +
              R"("},"reason":"BackOff","lastTimestamp":"2027-01-04T00:00:)" +
              std::to_string(10 + i) + R"(Z"})";
  }
  std::vector<std::string> lines;
  rollout::Explain(objects[0], "0 of 12 updated pods available", objects,
                   Many(R"({"kind":"EventList","items":[)" + events + "]}"), &lines);
  // One headline, 4 lines for each of 10 pods (pod, condition, init container, container), one
  // line for the other 2 pods and 10 events make 52. Events therefore start at index 42. The
  // workload has no conditions and the Normal event is left out, so neither adds a line.
  ASSERT_EQ(lines.size(), 1 + 10 * 4 + 1 + 10u);
  // The newest 10, oldest first.
  EXPECT_EQ(lines[42], "  event Pod/agent-2: BackOff");
  EXPECT_EQ(lines.back(), "  event Pod/agent-11: BackOff");
  EXPECT_EQ(lines[0], "daemonset.apps/agent (kube-system): 0 of 12 updated pods available");
  // The container's entry has no restart count, which reads as 0.
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.begin() + 5),
            (std::vector<std::string>{
                "  pod agent-0: Pending",
                "    condition Initialized False ContainersNotInitialized: containers with "
                "incomplete status: [init]",
                "    init container init: terminated Error: no \\x1b[1mconfig, exit code 3; "
                "restarts 2",
                "    container agent: waiting PodInitializing; restarts 0"}));
  EXPECT_EQ(lines[41], "  and 2 more pods not ready");
  // The init container failed with code 3 after 2 restarts, just enough to count as doomed.
  EXPECT_EQ(rollout::DoomOf(objects[1]), "Error: exit code 3");
  // The limit of ten applies to the printed lines, not here. Each pod adds its init container,
  // while the main one waits without having run.
  EXPECT_EQ(rollout::CrashedContainers(objects[0], objects).size(), 12u);
}

TEST(RolloutStatusTest, StatefulAndDaemonPodsOfTheCurrentRevision) {
  // Each workload gets one pod of its current revision and one of the one before. The pods name
  // their owner directly, with no ReplicaSet between.
  std::vector<Object> objects = Many(R"({"kind":"List","items":[
    {"kind":"Pod","metadata":{"name":"db-0","labels":{"controller-revision-hash":"db-2"},
      "ownerReferences":[{"uid":"s"}]}},
    {"kind":"Pod","metadata":{"name":"db-1","labels":{"controller-revision-hash":"db-1"},
      "ownerReferences":[{"uid":"s"}]}},
    {"kind":"Pod","metadata":{"name":"agent-a","labels":{"pod-template-generation":"3"},
      "ownerReferences":[{"uid":"ds"}]}},
    {"kind":"Pod","metadata":{"name":"agent-b","labels":{"pod-template-generation":"2"},
      "ownerReferences":[{"uid":"ds"}]}}]})");
  Object sts = One(R"({"apiVersion":"apps/v1","kind":"StatefulSet","metadata":{"uid":"s"},
      "status":{"updateRevision":"db-2"}})");
  // The generation is a number here and text in the pod's label, so the two must be compared as
  // text.
  Object ds = One(R"({"apiVersion":"apps/v1","kind":"DaemonSet","metadata":{"uid":"ds",
      "generation":3}})");
  auto names = [](const std::vector<const Object*>& pods) {
    std::vector<std::string> found;
    for (const Object* p : pods) found.push_back(p->metadata.Name);
    return found;
  };
  EXPECT_EQ(names(rollout::NewPods(sts, objects)), std::vector<std::string>{"db-0"});
  EXPECT_EQ(names(rollout::NewPods(ds, objects)), std::vector<std::string>{"agent-a"});
}

TEST(RolloutStatusTest, DecodeTakesOneObjectOrAListAndRefusesBrokenText) {
  // A bare object, not wrapped in a List, must come out as a vector of one.
  std::vector<Object> objects = Many(R"({"apiVersion":"apps/v1","kind":"Deployment"})");
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(rollout::WorkloadResource(objects[0]), "deployment.apps");
  // A custom object's fields of other kinds are left out, the rest read.
  EXPECT_EQ(DeploymentWithPods("{}", 0).size(), 5u);
  Object top;
  // Text that ends early is an error, unlike a field of the wrong kind, because the rest of the
  // list is lost.
  EXPECT_EQ(rollout::Decode(R"({"kind":"List","items":[)", &top).text(),
            "unexpected end of JSON input");
  EXPECT_EQ(rollout::WorkloadResource(One(R"({"apiVersion":"apps/v1beta2","kind":"Deployment"})")),
            "");
}

TEST(RolloutStatusTest, ClusterTextIsEscapedAndCut) {
  // The rows cover text that stays as it is, terminal colours, forged line breaks, single bad
  // bytes, and sequences that look like UTF-8 but encode no valid character. In the latter each
  // byte is escaped by itself.
  struct Case {
    std::string text, shown;
  } cases[] = {
      {"plain \"text\" é 日本", "plain \"text\" é 日本"},
      {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
      {"a\r\nINFO forged\tline\\", "a\\r\\nINFO forged\\tline\\\\"},
      {"\xc2\x9b"
       "2J \x7f \xff \xc3",
       "\\xc2\\x9b2J \\x7f \\xff \\xc3"},
      {"\xed\xa0\x80 \xe0\x80\xaf \xf4\x90\x80\x80",
       "\\xed\\xa0\\x80 \\xe0\\x80\\xaf "
       "\\xf4\\x90\\x80\\x80"},
  };
  for (const Case& c : cases) {
    // What is already in the line must stay untouched, so the expected text keeps this prefix.
    std::string line = "> ";
    rollout::AppendClusterText(&line, c.text);
    EXPECT_EQ(line, "> " + c.shown);
  }
  // Units of one byte, escapes of four bytes and characters of three bytes reach the limit at
  // different offsets.
  for (const std::string& big : {std::string(1 << 20, 'x'), std::string(1 << 20, '\x1b'),
                                 std::string(400, 'x') + "日本語" + std::string(200, 'y')}) {
    std::string line = "> ";
    rollout::AppendClusterText(&line, big);
    EXPECT_LE(line.size(), rollout::kMaxLine);
    // The cut may lose no more than part of one unit: with escapes, 2 + 126 * 4 = 506 bytes fit
    // before the mark, which makes 509.
    EXPECT_GT(line.size(), rollout::kMaxLine - 8);
    EXPECT_TRUE(line.ends_with("\xe2\x80\xa6")) << line;
  }
  // A line already too long (long names before the cluster text) is cut
  // back at a character boundary.
  std::string longer = std::string(508, 'x') + "日本";
  // The line has 508 + 6 = 514 bytes. Room for the mark ends at byte 509, inside the first
  // character, so that character goes too and 511 bytes remain, although nothing is appended.
  rollout::AppendClusterText(&longer, "");
  EXPECT_EQ(longer, std::string(508, 'x') + "\xe2\x80\xa6");
  std::string exact = "> ";
  // Exactly 512 bytes with the prefix, which fits and must not be marked as cut.
  rollout::AppendClusterText(&exact, std::string(rollout::kMaxLine - 2, 'x'));
  EXPECT_EQ(exact, "> " + std::string(rollout::kMaxLine - 2, 'x'));
}

// A cluster whose answers the test sets; the clock moves only by pauses.
class FakeCluster {
 public:
  // Canned output for each sort of command: `getFile` for reads of the manifest, `listing` for the
  // namespace, `events` for its events and `logs` for everything else. A test may change them
  // between polls through onPoll.
  std::string getFile, listing, events = R"({"kind":"EventList","items":[]})", logs;
  std::vector<std::string> commands, lines;
  int polls = 0;
  // Starts at the clock's epoch, so time_since_epoch() is the time the wait has spent pausing.
  std::chrono::steady_clock::time_point now{};
  // Called before each poll's reads, with the poll's number from 1.
  std::function<void(int)> onPoll = [](int) {};

  // The functions hold a pointer to this object, so it must outlive the RolloutIo and stay where
  // it is.
  RolloutIo Io() {
    RolloutIo io;
    io.capture = [this](const std::string& command, std::string* out) {
      commands.push_back(command);
      if (command.find(" get -f ") != std::string::npos) {
        // A manifest read counts as the start of a poll in its jsonpath form only; the plain JSON
        // read that may follow belongs to the same poll.
        if (command.find("jsonpath") != std::string::npos) onPoll(++polls);
        *out = getFile;
      } else if (command.find(" get deployments.apps,") != std::string::npos) {
        // A listing right after a manifest read is part of that poll; otherwise it starts a new
        // one. The current command is already in the list, so the one before it is at size() - 2,
        // which the first test keeps in range.
        if (commands.size() == 1 ||
            commands[commands.size() - 2].find(" get -f ") == std::string::npos) {
          onPoll(++polls);
        }
        *out = listing;
      } else if (command.find(" get events ") != std::string::npos) {
        *out = events;
      } else {
        *out = logs;
      }
      // Every command succeeds; a test that needs a failure replaces `capture`.
      return platform::Error();
    };
    io.pause = [this](std::chrono::nanoseconds d) {
      // Moves the clock and does not fail, so the end of the budget has to show through `now`.
      now += std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
      return platform::Error();
    };
    io.now = [this] { return now; };
    // Copies the text, as the view need not outlive the call.
    io.log = [this](std::string_view line) { lines.emplace_back(line); };
    return io;
  }
};

// The filter prints the apps/v1 items with a comma after each, and the closing {} takes up the
// last comma so that the result is valid JSON: one item X gives "items":[X,{}]. An object that is
// not a List yields its kind and "items":[{}].
const std::string kGetFile =
    "kubectl --kubeconfig /root/task/config -n 'shop' get -f 'deploy.yaml' -o "
    R"('jsonpath={"{\"kind\":\""}{.kind}{"\",\"items\":["}{range )"
    R"(.items[?(@.apiVersion=="apps/v1")]}{@}{","}{end}{"{}]}"}')";
// Expected after the first read when the manifest holds a single workload, whose content the
// filter over items cannot show.
const char kGetJson[] =
    "kubectl --kubeconfig /root/task/config -n 'shop' get -f 'deploy.yaml' -o json";

std::string AsList(const std::string& item) { return R"({"kind":"List","items":[)" + item + "]}"; }
// Workloads, ReplicaSets and pods come in one answer, so that pods can be matched to their owners
// from a single read.
const char kListing[] =
    "kubectl --kubeconfig /root/task/config -n 'shop' get deployments.apps,statefulsets.apps,"
    "daemonsets.apps,replicasets.apps,pods -o json";
const char kEvents[] =
    "kubectl --kubeconfig /root/task/config -n 'shop' get events --field-selector type=Warning "
    "-o json";

// One replica, observed and updated, so availability alone decides: 0 waits with "0 of 1 updated
// replicas available" and 1 is rolled out.
std::string Deployment(int available) {
  return R"({"apiVersion":"apps/v1","kind":"Deployment","metadata":{"name":"web",
      "namespace":"shop","uid":"d","generation":1},"spec":{"replicas":1},
      "status":{"observedGeneration":1,"replicas":1,"updatedReplicas":1,"availableReplicas":)" +
         std::to_string(available) + "}}";
}

// The pod's last run ended with code 2, so its container counts as crashed whatever `state` says;
// `state` decides whether the pod is doomed.
std::string Listing(int available, const std::string& state) {
  return R"({"kind":"List","items":[)" + Deployment(available) + R"(,
    {"apiVersion":"apps/v1","kind":"ReplicaSet","metadata":{"name":"web-1","uid":"rs1",
      "namespace":"shop","annotations":{"deployment.kubernetes.io/revision":"1"},
      "ownerReferences":[{"kind":"Deployment","name":"web","uid":"d"}]}},
    {"apiVersion":"v1","kind":"Pod","metadata":{"name":"web-1-a","uid":"p1","namespace":"shop",
      "ownerReferences":[{"kind":"ReplicaSet","name":"web-1","uid":"rs1"}]},
      "status":{"phase":"Pending","containerStatuses":[{"name":"web","state":)" +
         state + R"(,"lastState":{"terminated":{"exitCode":2}},"restartCount":4}]}}]})";
}

const char kPullError[] =
    R"({"waiting":{"reason":"ImagePullBackOff","message":"Back-off pulling image \"r/web:pull-error\""}})";

TEST(AwaitRolloutTest, ReadyWorkloadsCostOneRead) {
  FakeCluster cluster;
  cluster.getFile = R"({"kind":"List","items":[)" + Deployment(1) +
                    R"(,{"apiVersion":"v1","kind":"ConfigMap"}]})";
  EXPECT_TRUE(AwaitRollout("shop", "deploy.yaml", 60, true, cluster.Io()).ok());
  // Everything is ready on the first look, so no pods are listed and the ConfigMap in the manifest
  // is passed over.
  EXPECT_EQ(cluster.commands, std::vector<std::string>{kGetFile});
  EXPECT_EQ(cluster.lines, (std::vector<std::string>{kGetFile, "k8s rollout successed!"}));

  // A manifest of one workload is then read whole.
  FakeCluster single;
  single.getFile = Deployment(1);
  EXPECT_TRUE(AwaitRollout("shop", "deploy.yaml", 60, true, single.Io()).ok());
  EXPECT_EQ(single.commands, (std::vector<std::string>{kGetFile, kGetJson}));
  FakeCluster other;
  // The shape that the filter prints for a manifest of one ConfigMap: its kind shows there is
  // nothing to wait for, so no second read follows.
  other.getFile = R"({"kind":"ConfigMap","items":[{}]})";
  EXPECT_TRUE(AwaitRollout("shop", "deploy.yaml", 60, true, other.Io()).ok());
  EXPECT_EQ(other.commands, std::vector<std::string>{kGetFile});
}

TEST(AwaitRolloutTest, DoomedPodsFailOnTheThirdPollWithWhy) {
  FakeCluster cluster;
  cluster.getFile = AsList(Deployment(0));
  cluster.listing = Listing(0, kPullError);
  // The events are given newest first and must come out oldest first. The last belongs to a pod
  // with another uid and must not appear, although it is the most recent.
  cluster.events = R"({"kind":"EventList","items":[
    {"involvedObject":{"kind":"Pod","name":"web-1-a","uid":"p1"},"type":"Warning",
     "reason":"Failed","message":"Error: ImagePullBackOff","count":3,"lastTimestamp":"2"},
    {"involvedObject":{"kind":"Pod","name":"web-1-a","uid":"p1"},"type":"Warning",
     "reason":"Failed","message":"Failed to pull image","lastTimestamp":"1"},
    {"involvedObject":{"kind":"Pod","name":"other","uid":"p9"},"type":"Warning",
     "reason":"Failed","message":"not ours","lastTimestamp":"3"}]})";
  // The control bytes must come out escaped, and each line of the log becomes a line of its own.
  cluster.logs = "started\n\x1b[2Jcannot \r bind\n";
  platform::Error error = AwaitRollout("shop", "deploy.yaml", 300, true, cluster.Io());
  EXPECT_EQ(error.text(),
            "deployment.apps/web (shop): ImagePullBackOff: Back-off pulling image "
            "\"r/web:pull-error\"");
  EXPECT_EQ(cluster.polls, 3);
  // Three polls have two pauses of 2 seconds between them.
  EXPECT_EQ(cluster.now.time_since_epoch(), std::chrono::seconds(4));
  const std::string logs =
      "kubectl --kubeconfig /root/task/config -n 'shop' logs 'web-1-a' -c 'web' --previous "
      "--tail=20 2>&1";
  // The manifest is read once, while the listing is read on each poll. Events and logs are fetched
  // once the verdict has fallen.
  EXPECT_EQ(cluster.commands,
            (std::vector<std::string>{kGetFile, kListing, kListing, kListing, kEvents, logs}));
  // The listing ran three times but is logged once. The events command comes before the
  // explanation, which needs its answer.
  EXPECT_EQ(cluster.lines, (std::vector<std::string>{
                               kGetFile,
                               kListing,
                               kEvents,
                               "deployment.apps/web (shop): 0 of 1 updated replicas available",
                               "  pod web-1-a: Pending",
                               "    container web: waiting ImagePullBackOff: Back-off pulling "
                               "image \"r/web:pull-error\"; last terminated Error, exit code 2; "
                               "restarts 4",
                               "  event Pod/web-1-a: Failed: Failed to pull image",
                               "  event Pod/web-1-a: Failed: Error: ImagePullBackOff (x3)",
                               logs,
                               "  log web-1-a/web (previous run):",
                               "    | started",
                               "    | \\x1b[2Jcannot \\r bind",
                           }));
}

TEST(AwaitRolloutTest, DoomMustHoldThreePollsInARowAndFailFastCanBeOff) {
  FakeCluster cluster;
  cluster.getFile = AsList(Deployment(0));
  // Doomed, then starting, then doomed again: the count starts over.
  cluster.onPoll = [&](int poll) {
    // Poll 2 shows the container running and clears the count, so polls 3, 4 and 5 are the three
    // in a row that fail the workload.
    cluster.listing = Listing(0, poll == 2 ? R"({"running":{"startedAt":"t"}})" : kPullError);
  };
  platform::Error error = AwaitRollout("shop", "deploy.yaml", 300, true, cluster.Io());
  EXPECT_EQ(cluster.polls, 5);
  EXPECT_TRUE(error.text().find("ImagePullBackOff") != std::string::npos) << error.text();

  // Without fail-fast the budget runs out: 20 s less its quarter kept for
  // the diagnostics gives polls at 0, 2, ... 14 s and the last at 15 s.
  FakeCluster patient;
  patient.getFile = AsList(Deployment(0));
  patient.listing = Listing(0, kPullError);
  error = AwaitRollout("shop", "deploy.yaml", 20, false, patient.Io());
  // The text names the whole budget of 20 seconds, although polling stopped at 15.
  EXPECT_EQ(error.text(),
            "deployment.apps/web (shop): 0 of 1 updated replicas available after 20s");
  // Eight polls from 0 to 14 seconds and one more at 15.
  EXPECT_EQ(patient.polls, 9);
  EXPECT_EQ(patient.now.time_since_epoch(), std::chrono::seconds(15));
}

TEST(AwaitRolloutTest, ProgressDeadlineFailsAtOnceAndLaterReadinessSucceeds) {
  FakeCluster cluster;
  cluster.getFile = AsList(Deployment(0));
  // The status has no replica counts, so the Deployment is not rolled out and its Progressing
  // condition is what ends the wait.
  cluster.listing = R"({"kind":"List","items":[{"apiVersion":"apps/v1","kind":"Deployment",
      "metadata":{"name":"web","namespace":"shop","uid":"d","generation":1},
      "spec":{"replicas":1},"status":{"observedGeneration":1,"conditions":[{"type":"Progressing","status":"False",
      "reason":"ProgressDeadlineExceeded","message":"ReplicaSet \"web-1\" has timed out progressing."}]}}]})";
  EXPECT_EQ(AwaitRollout("shop", "deploy.yaml", 300, true, cluster.Io()).text(),
            "deployment.apps/web (shop): ProgressDeadlineExceeded: ReplicaSet \"web-1\" has timed "
            "out progressing.");
  // An exceeded deadline is the controller's own verdict and need not hold for several polls,
  // unlike doomed pods.
  EXPECT_EQ(cluster.polls, 1);

  FakeCluster slow;
  slow.getFile = AsList(Deployment(0));
  // The empty state reads as waiting without a reason, which is not doom, so fail-fast leaves the
  // pod alone until the third poll finds it available.
  slow.onPoll = [&](int poll) { slow.listing = Listing(poll >= 3 ? 1 : 0, "{}"); };
  EXPECT_TRUE(AwaitRollout("shop", "deploy.yaml", 300, true, slow.Io()).ok());
  EXPECT_EQ(slow.commands, (std::vector<std::string>{kGetFile, kListing, kListing, kListing}));
  EXPECT_EQ(slow.lines.back(), "k8s rollout successed!");
}

TEST(AwaitRolloutTest, PodsThatCannotBeListedLeaveTheWorkloadsStatus) {
  FakeCluster cluster;
  // Readiness comes through the manifest read here, since the listing fails.
  cluster.onPoll = [&](int poll) { cluster.getFile = AsList(Deployment(poll >= 3 ? 1 : 0)); };
  RolloutIo io = cluster.Io();
  // A copy taken before `capture` is replaced; calling io.capture from within the new function
  // would call itself.
  RolloutIo inner = io;
  io.capture = [&](const std::string& command, std::string* out) {
    if (command == kListing) {
      // Recorded by hand because the failing listing does not reach the cluster's own function.
      cluster.commands.push_back(command);
      return platform::Error("exit status 1");
    }
    return inner.capture(command, out);
  };
  EXPECT_TRUE(AwaitRollout("shop", "deploy.yaml", 300, true, io).ok());
  // The failed listing's poll reads the workloads again; the next sees them ready.
  EXPECT_EQ(cluster.commands, (std::vector<std::string>{kGetFile, kListing, kGetFile, kGetFile}));
  // The notice appears once, and the wait goes on to succeed without looking at pods.
  EXPECT_EQ(cluster.lines,
            (std::vector<std::string>{kGetFile, kListing,
                                      "rollout wait: cannot list the pods of namespace 'shop' "
                                      "(exit status 1); waiting on the workloads' status alone",
                                      "k8s rollout successed!"}));
}

TEST(AwaitRolloutTest, AFailedReadEndsTheWaitWithItsError) {
  FakeCluster cluster;
  RolloutIo io = cluster.Io();
  // Replaces the cluster's answers altogether, so the very first read fails.
  io.capture = [](const std::string&, std::string*) { return platform::Error("exit status 1"); };
  // The error is passed on as it is, without a workload's name or the time waited.
  EXPECT_EQ(AwaitRollout("shop", "deploy.yaml", 60, true, io).text(), "exit status 1");
  // The command succeeds but its output is cut short, so the decoding error must end the wait in
  // the same way.
  io.capture = [](const std::string&, std::string* out) {
    *out = "{";
    return platform::Error();
  };
  EXPECT_EQ(AwaitRollout("shop", "deploy.yaml", 60, true, io).text(),
            "unexpected end of JSON input");
}

}  // namespace
}  // namespace k8sdeploy

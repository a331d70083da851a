"""The stand-in's pods, events and logs as the oldest and the newest kubectl
see them: each image's fate, the workload status counted from the pods,
progressDeadlineSeconds on the sped-up clock, events selected by field in
both API groups, and pod logs."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "script", "k8s-deploy", "testing"))
import kubectl_clients  # noqa: E402
import fake_apiserver  # noqa: E402

TOKEN = "t0ken-under-test"
CLIENTS = (lambda found: found[:1] + found[1:][-1:])(kubectl_clients.installed())


def deployment(name, image, replicas=1, extra=""):
    return """apiVersion: apps/v1
kind: Deployment
metadata: {name: %s}
spec:
  replicas: %d%s
  selector: {matchLabels: {app: %s}}
  template:
    metadata: {labels: {app: %s}}
    spec:
      containers: [{name: %s, image: "%s", args: ["starting", "cannot open /data: denied"]}]
""" % (name, replicas, extra, name, name, name, image)


FATES = "---\n".join([
    deployment("pulls", "registry.local/web:pull-error", replicas=2),
    deployment("crashes", "registry.local/crash:1"),
    deployment("plain", "registry.local/web:1", replicas=3),
    """apiVersion: apps/v1
kind: StatefulSet
metadata: {name: db}
spec:
  serviceName: db
  replicas: 2
  selector: {matchLabels: {app: db}}
  template:
    metadata: {labels: {app: db}}
    spec:
      initContainers: [{name: init, image: "registry.local/init:1"}]
      containers: [{name: db, image: "registry.local/db:unschedulable"}]
""", """apiVersion: apps/v1
kind: DaemonSet
metadata: {name: agent}
spec:
  selector: {matchLabels: {app: agent}}
  template:
    metadata: {labels: {app: agent}}
    spec:
      containers: [{name: agent, image: "registry.local/agent:slow-20"}]
"""])


@unittest.skipIf(not CLIENTS, "no kubectl on PATH")
class PodsTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="pods-test-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def start(self, clock_speed=10.0):
        server = fake_apiserver.Launched(TOKEN, namespaces=["shop"], clock_speed=clock_speed)
        self.addCleanup(server.close)
        with open(os.path.join(self.dir, "config"), "w") as f:
            f.write(server.kubeconfig)
        return server

    def kubectl(self, client, *args, text=None, code=0):
        manifest = os.path.join(self.dir, "m.yaml")
        if text is not None:
            with open(manifest, "w") as f:
                f.write(text)
        run = subprocess.run([client.path, "--kubeconfig", os.path.join(self.dir, "config"),
                              "-n", "shop", *[manifest if a == "MANIFEST" else a for a in args]],
                             capture_output=True, text=True, timeout=120,
                             env=dict(os.environ, HOME=self.dir))
        self.assertEqual(run.returncode, code, (args, run.stdout, run.stderr))
        return run.stdout + run.stderr

    def wait(self, client, what, path, value):
        # kubectl's own watch: no sleep here
        self.kubectl(client, "wait", what, "--for=jsonpath={%s}=%s" % (path, value),
                     "--timeout=60s")

    def get(self, client, *what):
        return json.loads(self.kubectl(client, "get", *what, "-o", "json"))

    def test_each_image_fate(self):
        for client in CLIENTS:
            with self.subTest(client=client.version):
                self.start()
                self.kubectl(client, "apply", "-f", "MANIFEST", text=FATES)
                self.wait(client, "pod/db-0", ".status.phase", "Pending")
                self.assertEqual(self.kubectl(client, "rollout", "status", "deployment/plain"),
                                 'deployment "plain" successfully rolled out\n')
                self.assertEqual(self.kubectl(client, "rollout", "status", "daemonset/agent"),
                                 'Waiting for daemon set "agent" rollout to finish: 0 of 1 '
                                 'updated pods are available...\n'
                                 'daemon set "agent" successfully rolled out\n')
                for pod in self.get(client, "pods", "-l", "app=pulls")["items"]:
                    self.wait(client, "pod/" + pod["metadata"]["name"],
                              ".status.containerStatuses[0].state.waiting.reason",
                              "ImagePullBackOff")
                self.wait(client, "deployment/crashes", ".status.conditions[0].status", "False")

                pods = {p["metadata"]["name"]: p for p in self.get(client, "pods")["items"]}
                sets = {s["metadata"]["name"]: s for s in self.get(client, "rs")["items"]}
                workloads = {w["metadata"]["name"]: w for w in self.get(
                    client, "deployments,statefulsets,daemonsets")["items"]}
                self.assertEqual(sorted(n.split("-")[0] for n in pods),
                                 ["agent", "crashes", "db", "plain", "plain", "plain", "pulls",
                                  "pulls"])
                for pod in pods.values():
                    [owner] = pod["metadata"]["ownerReferences"]
                    parent = sets.get(owner["name"]) or workloads[owner["name"]]
                    self.assertEqual(parent["metadata"]["uid"], owner["uid"])
                    if owner["kind"] == "ReplicaSet":
                        hash_ = pod["metadata"]["labels"]["pod-template-hash"]
                        self.assertEqual(owner["name"], parent["metadata"]["ownerReferences"][0][
                            "name"] + "-" + hash_)
                pulls = next(p for n, p in pods.items() if n.startswith("pulls"))
                self.assertEqual(pulls["status"]["containerStatuses"][0]["state"], {
                    "waiting": {"reason": "ImagePullBackOff",
                                "message": 'Back-off pulling image "registry.local/web:pull-error"'}})
                crash = next(p for n, p in pods.items() if n.startswith("crashes"))["status"][
                    "containerStatuses"][0]
                self.assertEqual((crash["state"]["waiting"]["reason"],
                                  crash["lastState"]["terminated"]["exitCode"]),
                                 ("CrashLoopBackOff", 1))
                self.assertEqual(pods["db-0"]["status"]["conditions"][0]["reason"],
                                 "Unschedulable")
                self.assertNotIn("db-1", pods)  # OrderedReady: only once db-0 is ready
                self.assertEqual(workloads["plain"]["status"]["availableReplicas"], 3)
                self.assertNotIn("availableReplicas", workloads["pulls"]["status"])
                self.assertEqual(workloads["db"]["status"]["replicas"], 1)

                self.assertIn("Warning  FailedScheduling  ", self.kubectl(
                    client, "describe", "pod", "db-0"))
                events = self.kubectl(client, "events", "--for", "pod/db-0")
                self.assertIn("0/1 nodes are available: 1 Insufficient cpu.", events)
                name = pulls["metadata"]["name"]
                described = self.kubectl(client, "describe", "pod", name)
                for says in ('Failed to pull image "registry.local/web:pull-error": rpc error: '
                             'code = NotFound', "Error: ImagePullBackOff",
                             "Reason:       ImagePullBackOff"):
                    self.assertIn(says, described)
                self.assertIn("Scaled up replica set pulls-", self.kubectl(
                    client, "describe", "deployment", "pulls"))
                self.assertEqual(self.kubectl(client, "logs", "deployment/crashes", "--previous",
                                              "--tail=1"), "cannot open /data: denied\n")
                self.assertIn('previous terminated container "plain" in pod', self.kubectl(
                    client, "logs", "deployment/plain", "--previous", code=1))
                self.assertIn("is waiting to start: trying and failing to pull image",
                              self.kubectl(client, "logs", name, code=1))

    def test_event_lists_by_field(self):
        client = CLIENTS[-1]
        self.start()
        self.kubectl(client, "apply", "-f", "MANIFEST", text=FATES)
        self.wait(client, "pod/db-0", ".status.phase", "Pending")
        for path, field in (("/api/v1", "involvedObject"), ("/apis/events.k8s.io/v1",
                                                            "regarding")):
            found = json.loads(self.kubectl(
                client, "get", "--raw", "%s/namespaces/shop/events?fieldSelector=%s.name%%3Ddb-0,"
                "type%%3DWarning" % (path, field)))
            self.assertEqual([(e[field]["kind"], e["reason"]) for e in found["items"]],
                             [("Pod", "FailedScheduling")])
        refused = self.kubectl(client, "get", "--raw", "/api/v1/namespaces/shop/events?"
                               "fieldSelector=spec.nodeName%3Dx", code=1)
        self.assertIn("(BadRequest): field label not supported: spec.nodeName", refused)

    def test_new_template_and_progress_deadline(self):
        client = CLIENTS[-1]
        self.start(clock_speed=50.0)  # 5 s of the deadline in 0.1 s
        stuck = deployment("web", "registry.local/web:slow-100000", replicas=2,
                           extra="\n  progressDeadlineSeconds: 5")
        self.kubectl(client, "apply", "-f", "MANIFEST", text=stuck)
        self.assertEqual(self.kubectl(client, "rollout", "status", "deployment/web", code=1),
                         'Waiting for deployment "web" rollout to finish: 0 of 2 updated '
                         'replicas are available...\nerror: deployment "web" exceeded its '
                         'progress deadline\n')
        [old] = self.get(client, "rs")["items"]
        self.kubectl(client, "apply", "-f", "MANIFEST", text=stuck.replace("slow-100000", "v2"))
        self.kubectl(client, "rollout", "status", "deployment/web")
        sets = {s["metadata"]["name"]: s for s in self.get(client, "rs")["items"]}
        self.assertEqual(sets.pop(old["metadata"]["name"])["spec"]["replicas"], 0)
        [new] = sets.values()
        self.assertEqual(new["metadata"]["annotations"]["deployment.kubernetes.io/revision"], "2")
        hashes = {p["metadata"]["labels"]["pod-template-hash"]
                  for p in self.get(client, "pods")["items"]}
        self.assertEqual(hashes, {new["metadata"]["labels"]["pod-template-hash"]})


if __name__ == "__main__":
    unittest.main()

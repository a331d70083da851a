"""Deploy options with a real kubectl against the local stand-in API server:
what each option makes the cluster receive, and how each one stops a run.

CTest runs this module with the oldest and with the newest installed client
(KUBECTL_CLIENT names it); see kubectl_e2e_test.py for how a client is
chosen and checked."""

import json
import os
import re
import shutil
import unittest

from kubectl_e2e_test import (ANY, APPLIED, APPLY_FAILED, PARAM_READ, REPLACED, TOKEN,
                              RealKubectlCase, fake_apiserver)
from options_e2e_test import APPS_OBJECTS
from testing.sandbox import cannot_run, info, log_pattern

HERE = os.path.dirname(os.path.abspath(__file__))
# The GitOps controller's install manifest: CustomResourceDefinitions of up
# to 484 KB, more than client-side apply can keep in an annotation.
GITOPS_INSTALL = os.path.join(HERE, "..", "..", "..", "shared", "realworld",
                              "argo-cd-install.yaml")
ROLLED_OUT = info("k8s rollout successed!")
SERVER_SIDE = " --server-side --force-conflicts --field-manager=k8s-deploy"

CONFIG_MAP = """apiVersion: v1
kind: ConfigMap
metadata:
  name: first
data:
  note: applied before the broken document
"""
WORKLOADS = """apiVersion: apps/v1
kind: Deployment
metadata:
  name: web
spec:
  replicas: 2
  selector: {matchLabels: {app: web}}
  template:
    metadata: {labels: {app: web}}
    spec:
      containers:
      - name: web
        image: "${IMAGE}"
        command: ["sh", "-c", "echo started on ${HOSTNAME}; exec httpd -f"]
---
apiVersion: v1
kind: ConfigMap
metadata:
  name: web-settings
data:
  greeting: hello
---
apiVersion: apps/v1
kind: StatefulSet
metadata:
  name: db
spec:
  serviceName: db
  selector: {matchLabels: {app: db}}
  template:
    metadata: {labels: {app: db}}
    spec:
      containers: [{name: db, image: "registry.local/db:15"}]
---
apiVersion: apps/v1
kind: DaemonSet
metadata:
  name: agent
spec:
  selector: {matchLabels: {app: agent}}
  template:
    metadata: {labels: {app: agent}}
    spec:
      containers: [{name: agent, image: "registry.local/agent:3"}]
"""
IMAGE = {"key": "IMAGE", "type": "env", "value": "registry.local/web:2.4.1"}


def kubectl(namespace, rest):
    return "kubectl --kubeconfig /root/task/config -n '%s' %s" % (namespace, rest)


def apply_line(namespace, flags="", path="deploy.yaml"):
    return kubectl(namespace, "apply%s -f '%s'" % (flags, path))


def get_line(namespace):
    return kubectl(namespace, "get -f 'deploy.yaml' -o " + APPS_OBJECTS.decode())


def listing_line(namespace):
    return kubectl(namespace, "get deployments.apps,statefulsets.apps,daemonsets.apps,"
                              "replicasets.apps,pods -o json")


def events_line(namespace):
    return kubectl(namespace, "get events --field-selector type=Warning -o json")


class OptionsCase(RealKubectlCase):
    def start_server(self, namespaces=(), rollout="ready", clock_speed=1.0):
        server = fake_apiserver.Launched(TOKEN, lifetime=240, namespaces=namespaces,
                                         rollout=rollout, clock_speed=clock_speed)
        self.addCleanup(server.close)
        self.addCleanup(self.assert_client_talked, server)
        return server

    def deploy(self, server, namespace, options, env=(), manifest=None):
        if manifest is not None:
            self.write_manifest(manifest)
        p = {"authInfo": json.dumps({"config": server.kubeconfig}), "namespace": namespace,
             "yamlPath": "deploy.yaml", "env": list(env)}
        if options is not None:
            p["deployOptions"] = options
        self.box.write_param(p)
        return self.box.run(timeout=300)

    def written(self, server):
        """The requests that changed or would have changed something."""
        return [q for q in server.dump()["requests"] if q["method"] != "GET"]


class ServerSideTest(OptionsCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if not os.path.exists(GITOPS_INSTALL):
            cannot_run("no real manifest at %s" % GITOPS_INSTALL)

    def test_gitops_install_needs_server_side(self):
        shutil.copy(GITOPS_INSTALL, os.path.join(self.box.work_dir, "deploy.yaml"))
        server = self.start_server(namespaces=["argocd"])
        r = self.deploy(server, "argocd", None)
        self.assertEqual(r.status, 2, r.stderr)
        self.assertLog(r.stderr, log_pattern(PARAM_READ, info(apply_line("argocd")), ANY,
                                             fatal=APPLY_FAILED))
        self.assertIn(b"metadata.annotations: Too long: may not be more than 262144 bytes", r.stderr)

        server = self.start_server(namespaces=["argocd"])
        r = self.deploy(server, "argocd", {"serverSide": True})
        self.assertEqual(r.status, 0, r.stderr)
        self.assertLog(r.stderr, log_pattern(
            PARAM_READ, info("deploy options: serverSide=true"),
            info(apply_line("argocd", SERVER_SIDE)), APPLIED))
        lines = r.stdout.decode().splitlines()
        self.assertTrue(lines)
        self.assertEqual([l for l in lines if not l.endswith(" serverside-applied")], [])
        objects = self.stored(server)
        crd = objects[("CustomResourceDefinition", "", "applicationsets.argoproj.io")]
        self.assertGreater(len(json.dumps(crd)), 262144)
        self.assertEqual({m["manager"] for m in crd["metadata"]["managedFields"]}, {"k8s-deploy"})
        self.assertEqual(len(objects), len(lines))

    def test_takes_over_fields_a_client_side_apply_set(self):
        server = self.start_server(namespaces=["shop"])
        manifest = WORKLOADS.replace("${IMAGE}", "web:1")
        self.assertEqual(self.deploy(server, "shop", None, manifest=manifest).status, 0)
        r = self.deploy(server, "shop", {"serverSide": True},
                        manifest=manifest.replace("replicas: 2", "replicas: 5"))
        self.assertEqual(r.status, 0, r.stderr)
        deployment = self.stored(server)[("Deployment", "shop", "web")]
        self.assertEqual(deployment["spec"]["replicas"], 5)
        self.assertIn("k8s-deploy", {m["manager"] for m in deployment["metadata"]["managedFields"]})


class DryRunTest(OptionsCase):
    def test_broken_second_document_applies_nothing(self):
        broken = {
            "a YAML error": CONFIG_MAP + "---\napiVersion: v1\nkind: ConfigMap\nmetadata:\n"
                                         "  name: second\ndata:\n  motd: hello: world\n",
            "a wrong field type": CONFIG_MAP + "---\n" + WORKLOADS.replace(
                "replicas: 2", 'replicas: "two"').replace("${IMAGE}", "web:1"),
        }
        server = self.start_server(namespaces=["shop"])
        for what, manifest in broken.items():
            with self.subTest(what):
                r = self.deploy(server, "shop", {"dryRunFirst": True}, manifest=manifest)
                self.assertEqual(r.status, 2, r.stderr)
                self.assertLog(r.stderr, log_pattern(
                    PARAM_READ, info("deploy options: dryRunFirst=true"),
                    info(apply_line("shop", " --dry-run=server", "-")), ANY,
                    fatal=("k8s apply dry run failed!", "exit status 1")))
                self.assertEqual(server.dump()["objects"], [])
                self.assertEqual([q for q in self.written(server)
                                  if "dryRun=All" not in q["query"]], [])
        # Without the dry run the first document goes in before the error.
        r = self.deploy(server, "shop", None, manifest=broken["a YAML error"])
        self.assertEqual(r.status, 2, r.stderr)
        self.assertEqual(list(self.stored(server)), [("ConfigMap", "shop", "first")])


class PlaceholdersTest(OptionsCase):
    def test_leftover_placeholder_stops_the_run_or_is_let_through(self):
        server = self.start_server(namespaces=["shop"])
        self.write_manifest(WORKLOADS)
        path = os.path.join(self.box.work_dir, "deploy.yaml")
        before = os.stat(path)
        r = self.deploy(server, "shop", {"placeholders": "fail", "allowPlaceholders": ["HOSTNAME"]})
        self.assertEqual(r.status, 2, r.stderr)
        self.assertLog(r.stderr, log_pattern(
            PARAM_READ, info("deploy options: placeholders=fail allowPlaceholders=HOSTNAME"),
            fatal=("unreplaced placeholders found!", "${IMAGE}")))
        after = os.stat(path)
        with open(path) as f:
            self.assertEqual(f.read(), WORKLOADS)
        self.assertEqual((after.st_ino, after.st_mtime_ns), (before.st_ino, before.st_mtime_ns))
        self.assertEqual(server.dump()["requests"], [])

        r = self.deploy(server, "shop", {"placeholders": "fail",
                                         "allowPlaceholders": ["HOSTNAME", "IMAGE"]})
        self.assertEqual(r.status, 0, r.stderr)
        [container] = self.stored(server)[("Deployment", "shop", "web")]["spec"]["template"][
            "spec"]["containers"]
        self.assertEqual(container["image"], "${IMAGE}")


def one_deployment(image, replicas=1, args=("starting", "cannot open /data: permission denied")):
    return """apiVersion: apps/v1
kind: Deployment
metadata:
  name: web
spec:
  replicas: %d
  selector: {matchLabels: {app: web}}
  template:
    metadata: {labels: {app: web}}
    spec:
      containers:
      - name: web
        image: %s
        args: %s
""" % (replicas, json.dumps(image), json.dumps(list(args)))


class RolloutTest(OptionsCase):
    """The rollout wait against the stand-in's pods, whose fates follow
    their images (tools/fake-apiserver/pods.py)."""

    def wait(self, manifest, options, clock_speed=1.0):
        server = self.start_server(namespaces=["shop"], clock_speed=clock_speed)
        r = self.deploy(server, "shop", options, manifest=manifest)
        self.assertEqual(r.status, 2, r.stderr)
        pods = [q for q in server.dump()["requests"]
                if q["path"] == "/api/v1/namespaces/shop/pods" and q["method"] == "GET"]
        return r, len(pods)

    def fatal(self, r):
        return r.stderr.decode().split("k8s rollout failed!:", 1)[1].split("\n", 1)[0]

    def messages(self, r):
        """The log lines' messages, without time and colour."""
        return [re.sub(rb"^(?:\x1b\[0m)?(?:\x1b\[31m)?[0-9T:.+-]+Z?\t", b"", l).decode()
                for l in r.stderr.split(b"\n")]

    def assertLines(self, r, *patterns):
        """Lines matching `patterns` follow one another in the log."""
        lines = self.messages(r)
        for at in range(len(lines)):
            if all(at + k < len(lines) and re.fullmatch(p, lines[at + k])
                   for k, p in enumerate(patterns)):
                return
        self.fail("no %r in\n%s" % (patterns, "\n".join(lines)))

    def head(self, options, *more):
        described = " ".join("%s=%s" % (k, ("%ds" % v) if k == "rolloutTimeout" else
                                        str(v).lower()) for k, v in options.items())
        # A manifest of one workload: that one is then read whole.
        return (PARAM_READ, info("deploy options: " + described), info(apply_line("shop")),
                ANY, APPLIED, info(get_line("shop")),
                info(kubectl("shop", "get -f 'deploy.yaml' -o json")), info(listing_line("shop")),
                *more)

    def test_pull_error_fails_within_three_polls(self):
        options = {"rolloutTimeout": 300}
        r, polls = self.wait(one_deployment("registry.local/web:pull-error"), options)
        self.assertEqual(polls, 3)
        self.assertRegex(self.fatal(r), r'^deployment\.apps/web \(shop\): ImagePullBackOff: '
                                        r'Back-off pulling image "registry\.local/web:pull-error"$')
        self.assertLog(r.stderr, log_pattern(*self.head(options, info(events_line("shop")), ANY)))
        self.assertLines(r, r"deployment\.apps/web \(shop\): 0 of 1 updated replicas available",
                         r"  condition Available False MinimumReplicasUnavailable: Deployment "
                         r"does not have minimum availability\.",
                         r"  condition Progressing True ReplicaSetUpdated: .*",
                         r"  pod web-[a-z0-9]+-[a-z0-9]+: Pending",
                         r"    condition Ready False ContainersNotReady: containers with unready "
                         r"status: \[web\]",
                         r"    condition ContainersReady False .*",
                         r"    container web: waiting ImagePullBackOff: Back-off pulling image "
                         r'"registry\.local/web:pull-error"; restarts 0',
                         r'  event Pod/web-.*: Failed: Failed to pull image "registry\.local/web:'
                         r'pull-error": rpc error: code = NotFound desc = .*')
        if os.environ.get("ROLLOUT_LOG_OUT"):  # the log for the record
            with open(os.environ["ROLLOUT_LOG_OUT"], "ab") as f:
                f.write(r.stderr)

    def test_crash_loop_shows_the_last_log_lines(self):
        options = {"rolloutTimeout": 300}
        r, polls = self.wait(one_deployment("registry.local/crash:1"), options)
        self.assertLessEqual(polls, 5)
        self.assertRegex(self.fatal(r), r"^deployment\.apps/web \(shop\): CrashLoopBackOff: "
                                        r"back-off [0-9]+s restarting failed container=web pod=web-")
        self.assertLines(r, r"kubectl .* -n 'shop' logs 'web-[a-z0-9-]+' -c 'web' --previous "
                            r"--tail=20 2>&1",
                         r"  log web-[a-z0-9-]+/web \(previous run\):", r"    \| starting",
                         r"    \| cannot open /data: permission denied")

    def test_unschedulable_pod_shows_the_schedulers_message(self):
        # 600 s of progress deadline in 3 s: the Deployment gives up on its own.
        options = {"rolloutTimeout": 300}
        r, _ = self.wait(one_deployment("registry.local/web:unschedulable"), options,
                         clock_speed=200)
        self.assertRegex(self.fatal(r), r'^deployment\.apps/web \(shop\): '
                                        r'ProgressDeadlineExceeded: ReplicaSet "web-[a-z0-9]+" has '
                                        r'timed out progressing\.$')
        self.assertLines(r, r"    condition PodScheduled False Unschedulable: 0/1 nodes are "
                            r"available: 1 Insufficient cpu\. preemption: .*")
        self.assertLines(r, r"  event Pod/web-[a-z0-9-]+: FailedScheduling: 0/1 nodes are "
                            r"available: 1 Insufficient cpu\. .*")

    def test_budget_end_reports_the_counts(self):
        # The budgets are short here so that the suite does not wait them out.
        for options, image in (({"rolloutTimeout": 5}, "registry.local/web:slow-1000"),
                               ({"rolloutTimeout": 6, "rolloutFailFast": False},
                                "registry.local/web:pull-error")):
            with self.subTest(image):
                r, polls = self.wait(one_deployment(image, replicas=2), options)
                self.assertEqual(self.fatal(r), "deployment.apps/web (shop): 0 of 2 updated "
                                                "replicas available after %ds" %
                                 options["rolloutTimeout"])
                self.assertGreaterEqual(polls, 2)
                self.assertIn(b"  condition Progressing True ReplicaSetUpdated: ReplicaSet", r.stderr)

    def test_hostile_cluster_text_cannot_forge_a_line(self):
        forged = "\x1b[32mINFO\x1b[0m k8s rollout successed!"
        image = "registry.local/pull-error:1\r\n" + forged
        big = "x" * (1 << 20)
        options = {"serverSide": True, "rolloutTimeout": 300}  # no annotation of 1 MB
        for manifest in (one_deployment(image),
                         one_deployment("registry.local/crash:1", args=(forged, "\r" + forged, big))):
            r, _ = self.wait(manifest, options)
            lines = r.stderr.split(b"\n")
            self.assertEqual([l for l in lines if b"k8s rollout successed!" in l and
                              b"\\x1b[32mINFO" not in l], [])
            self.assertNotIn(forged.encode(), r.stderr)
            self.assertNotIn(b"\r", r.stderr)
            self.assertLessEqual(max(len(l) for l in lines), 1024)
            self.assertIn(b"\\x1b[32mINFO\\x1b[0m k8s rollout successed!", r.stderr)
            self.assertNotIn(TOKEN.encode(), r.stderr)

    def test_gitops_install_ready_costs_one_poll(self):
        shutil.copy(GITOPS_INSTALL, os.path.join(self.box.work_dir, "deploy.yaml"))
        server = self.start_server(namespaces=["argocd"])
        options = {"serverSide": True, "rolloutTimeout": 300}
        r = self.deploy(server, "argocd", options)
        self.assertEqual(r.status, 0, r.stderr)
        self.assertLog(r.stderr, log_pattern(
            PARAM_READ, info("deploy options: serverSide=true rolloutTimeout=300s"),
            info(apply_line("argocd", SERVER_SIDE)), APPLIED, info(get_line("argocd")),
            ROLLED_OUT))
        kinds = {o["kind"] for o in server.dump()["objects"]}
        self.assertLessEqual({"Deployment", "StatefulSet"}, kinds)


class AllOptionsTest(OptionsCase):
    def test_all_four(self):
        server = self.start_server(namespaces=["shop"])
        r = self.deploy(server, "shop", {"serverSide": True, "dryRunFirst": True,
                                         "placeholders": "fail", "allowPlaceholders": ["HOSTNAME"],
                                         "rolloutTimeout": 120},
                        env=[IMAGE], manifest=WORKLOADS)
        self.assertEqual(r.status, 0, r.stderr)
        self.assertLog(r.stderr, log_pattern(
            PARAM_READ,
            info("deploy options: serverSide=true dryRunFirst=true placeholders=fail "
                 "allowPlaceholders=HOSTNAME rolloutTimeout=120s"),
            REPLACED, info(apply_line("shop", SERVER_SIDE + " --dry-run=server", "-")),
            info(apply_line("shop", SERVER_SIDE, "-")), APPLIED, info(get_line("shop")), ROLLED_OUT))
        self.assertEqual(r.stdout.decode().splitlines()[:8], [
            "deployment.apps/web serverside-applied (server dry run)",
            "configmap/web-settings serverside-applied (server dry run)",
            "statefulset.apps/db serverside-applied (server dry run)",
            "daemonset.apps/agent serverside-applied (server dry run)",
            "deployment.apps/web serverside-applied",
            "configmap/web-settings serverside-applied",
            "statefulset.apps/db serverside-applied",
            "daemonset.apps/agent serverside-applied",
        ])
        [container] = self.stored(server)[("Deployment", "shop", "web")]["spec"]["template"][
            "spec"]["containers"]
        self.assertEqual(container["image"], "registry.local/web:2.4.1")


if __name__ == "__main__":
    unittest.main()

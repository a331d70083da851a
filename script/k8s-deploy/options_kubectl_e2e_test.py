"""Deploy options with a real kubectl against the local stand-in API server:
what each option makes the cluster receive, and how each one stops a run.

CTest runs this module with the oldest and with the newest installed client
(KUBECTL_CLIENT names it); see kubectl_e2e_test.py for how a client is
chosen and checked."""

import json
import os
import shutil
import unittest

from kubectl_e2e_test import (ANY, APPLIED, APPLY_FAILED, PARAM_READ, REPLACED, TOKEN,
                              RealKubectlCase, fake_apiserver)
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


def list_line(namespace):
    return kubectl(namespace, "get -f 'deploy.yaml' -o custom-columns=API:.apiVersion,KIND:.kind,"
                              "NAMESPACE:.metadata.namespace,NAME:.metadata.name --no-headers > "
                              "'/root/task/rollout-objects'")


def rollout_lines(namespace, resources):
    return [info(kubectl(namespace, "rollout status '%s'" % r)) for r in resources]


WORKLOAD_WAITS = ["deployment.apps/web", "statefulset.apps/db", "daemonset.apps/agent"]


class OptionsCase(RealKubectlCase):
    def start_server(self, namespaces=(), rollout="ready"):
        server = fake_apiserver.Launched(TOKEN, lifetime=240, namespaces=namespaces,
                                         rollout=rollout)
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


class RolloutTest(OptionsCase):
    def test_rollout_by_controller_mode(self):
        cases = [
            # stand-in controller mode, seconds allowed, fatal (None: success),
            # the rollout waits that ran
            ("ready", 30, None, WORKLOAD_WAITS),
            ("1", 60, None, WORKLOAD_WAITS),
            ("failed", 60, ("k8s rollout failed!", "exit status 1"), WORKLOAD_WAITS[:1]),
            # The deadline ends the first wait (or, on a loaded machine, the
            # listing before it).
            ("never", 2, ("k8s rollout failed!", "signal: killed"), None),
        ]
        for mode, seconds, fatal, waits in cases:
            with self.subTest(mode):
                server = self.start_server(namespaces=["shop"], rollout=mode)
                r = self.deploy(server, "shop", {"rolloutTimeout": seconds}, env=[IMAGE],
                                manifest=WORKLOADS)
                self.assertEqual(r.status, 2 if fatal else 0, r.stderr)
                self.assertLog(r.stderr, log_pattern(
                    PARAM_READ, info("deploy options: rolloutTimeout=%ds" % seconds), REPLACED,
                    info(apply_line("shop")), ANY, APPLIED, info(list_line("shop")),
                    *([line + ANY for line in rollout_lines("shop", waits)] if waits is not None
                      else [b"(?:" + rollout_lines("shop", WORKLOAD_WAITS)[0] + ANY + b")?"]),
                    *([] if fatal else [ROLLED_OUT]), fatal=fatal))
                if mode == "failed":
                    self.assertIn(b'deployment "web" exceeded its progress deadline', r.stderr)
                self.assertFalse(os.path.exists(self.box.task_path("rollout-objects")))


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
            info(apply_line("shop", SERVER_SIDE, "-")), APPLIED, info(list_line("shop")),
            *rollout_lines("shop", WORKLOAD_WAITS), ROLLED_OUT))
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

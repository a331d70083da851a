"""End-to-end runs of k8s-deploy with a real kubectl against a local stand-in
API server: what the cluster receives, and how refusals end the run.

The client is kubectl_clients.chosen(). CTest runs TypicalManifestTest once
per installed client (KUBECTL_CLIENT names it), and the whole module with the
newest. Every server a test starts checks, from its request log, that this
client in its own version is the one that talked to it."""

import json
import os
import re
import subprocess
import sys
import unittest

from testing import kubectl_clients
from testing.sandbox import SandboxTestCase, cannot_run, info, log_pattern

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "fake-apiserver"))
import fake_apiserver  # noqa: E402

TOKEN = "e2e-token-7f3a"
CLIENT = kubectl_clients.chosen()
PARAM_READ = info("get param successed!")
REPLACED = info("replace yml file successed")
APPLIED = info("k8s apply successed!")
ANY = rb"(?s:.*?)"  # kubectl's own messages on the shared stderr
APPLY_FAILED = ("k8s apply failed!", "exit status 1")

with open(os.path.join(HERE, "testing", "typical_app.yaml")) as f:
    TYPICAL_APP = f.read()
# What kubectl prints for each object of the typical app, in manifest order.
TYPICAL_OBJECTS = [
    "namespace/shop", "serviceaccount/web", "configmap/web-settings", "secret/web-secret",
    "persistentvolumeclaim/data", "deployment.apps/web", "statefulset.apps/db",
    "daemonset.apps/agent", "job.batch/migrate", "cronjob.batch/report", "service/web",
    "ingress.networking.k8s.io/web", "networkpolicy.networking.k8s.io/web",
    "horizontalpodautoscaler.autoscaling/web", "poddisruptionbudget.policy/web",
    "role.rbac.authorization.k8s.io/reader", "rolebinding.rbac.authorization.k8s.io/reader",
    "clusterrole.rbac.authorization.k8s.io/shop-viewer",
    "clusterrolebinding.rbac.authorization.k8s.io/shop-viewer",
]
CLUSTER_WIDE = {"Namespace", "ClusterRole", "ClusterRoleBinding"}
# What a new image changes. The Secret and the PodDisruptionBudget are
# configured on every apply, as on a real cluster: the Secret is sent with
# stringData and stored with data, and kubectl always patches the budget's
# selector, whose patch strategy is "replace".
CHANGED_BY_IMAGE = {"secret/web-secret", "deployment.apps/web", "cronjob.batch/report",
                    "poddisruptionbudget.policy/web"}

SMALL_APP = """apiVersion: v1
kind: ConfigMap
metadata:
  name: app-config
data:
  greeting: hello
---
apiVersion: apps/v1
kind: Deployment
metadata:
  name: web
spec:
  selector: {matchLabels: {app: web}}
  template:
    metadata: {labels: {app: web}}
    spec:
      containers: [{name: web, image: "registry.local/web:1"}]
---
apiVersion: v1
kind: Service
metadata:
  name: web
spec:
  ports: [{name: http, port: 80}]
"""
# A refused connection as each client words it.
REFUSED = re.compile(rb"connection refused|was refused")


def command(namespace, yaml_path):
    def quote(v):
        return "'" + v.replace("'", "'\\''") + "'"
    return "kubectl --kubeconfig /root/task/config -n %s apply -f %s" % (
        quote(namespace), quote(yaml_path))


def param(kubeconfig, namespace, yaml_path="deploy.yaml", env=()):
    # authInfo is a JSON text carried as a string, so the kubeconfig is
    # escaped twice in the file.
    return {"serviceAuthId": "7", "authInfo": json.dumps({"config": kubeconfig}),
            "kubectlVersion": "1.32", "namespace": namespace, "yamlPath": yaml_path,
            "env": list(env)}


def artifact_entry(key, name_result):
    return {"key": key, "type": "artifact", "value": json.dumps(
        {"id": "a1", "name": "web", "path": "/out/web", "type": "image",
         "nameResult": name_result, "key": "ignored"})}


class RealKubectlCase(SandboxTestCase):
    """Runs k8s-deploy with the chosen client first on its PATH."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if CLIENT is None:
            cannot_run("no kubectl on PATH")
        out = subprocess.run([CLIENT.path, "version", "--client", "-o", "json"],
                             capture_output=True, text=True, timeout=60, check=True)
        cls.client_version = json.loads(out.stdout)["clientVersion"]["gitVersion"]

    def setUp(self):
        super().setUp()
        if CLIENT.version:
            self.assertTrue(self.client_version.startswith("v%s." % CLIENT.version),
                            (CLIENT.path, self.client_version))
        self.box.use_kubectl(CLIENT.path)

    def start_server(self, mode="ok", namespaces=()):
        server = fake_apiserver.Launched(TOKEN, mode=mode, lifetime=120, namespaces=namespaces)
        self.addCleanup(server.close)
        self.addCleanup(self.assert_client_talked, server)
        return server

    def assert_client_talked(self, server):
        agents = {r["userAgent"].split(" ")[0] for r in server.dump()["requests"]}
        self.assertLessEqual(agents, {"kubectl/" + self.client_version})

    def write_manifest(self, text):
        with open(os.path.join(self.box.work_dir, "deploy.yaml"), "w") as f:
            f.write(text)

    def stored(self, server):
        return {(o["kind"], o["namespace"], o["name"]): o["object"]
                for o in server.dump()["objects"]}


class TypicalManifestTest(RealKubectlCase):
    def run_typical_app(self, server, image):
        self.write_manifest(TYPICAL_APP)
        env = [{"key": "GREETING", "type": "env", "value": "hello, world"},
               {"key": "DB_PASSWORD", "type": "env", "value": "s3cr3t pa$$"},
               artifact_entry("IMAGE", image)]
        self.box.write_param(param(server.kubeconfig, "shop", env=env))
        r = self.box.run()
        self.assertEqual(r.status, 0, r.stderr)
        # No fallback warnings: the client understood the served schemas.
        self.assertLog(r.stderr, log_pattern(
            PARAM_READ, REPLACED, info(command("shop", "deploy.yaml")), APPLIED))
        return r.stdout.decode().splitlines()

    def test_every_kind_is_created_then_patched(self):
        server = self.start_server()
        first = self.run_typical_app(server, "registry.local/shop/web:1.4.2")
        self.assertEqual(first, [o + " created" for o in TYPICAL_OBJECTS])
        objects = self.stored(server)
        self.assertEqual(len(objects), len(TYPICAL_OBJECTS))
        for (kind, namespace, _), obj in objects.items():
            with self.subTest(kind=kind):
                self.assertEqual(namespace, "" if kind in CLUSTER_WIDE else "shop")
                self.assertEqual(obj["metadata"]["generation"], 1)
        secret = objects[("Secret", "shop", "web-secret")]
        self.assertNotIn("stringData", secret)
        self.assertEqual(secret["data"], {"password": "czNjcjN0IHBhJCQ="})
        self.assertEqual(objects[("ConfigMap", "shop", "web-settings")]["data"],
                         {"greeting": "hello, world"})

        second = self.run_typical_app(server, "registry.local/shop/web:1.5.0")
        self.assertEqual(second, [o + (" configured" if o in CHANGED_BY_IMAGE else " unchanged")
                                  for o in TYPICAL_OBJECTS])
        deployment = self.stored(server)[("Deployment", "shop", "web")]
        [container] = fake_apiserver.containers_of(deployment)
        self.assertEqual(container["image"], "registry.local/shop/web:1.5.0")
        self.assertEqual(container["ports"], [{"containerPort": 8080}])
        self.assertEqual(deployment["metadata"]["generation"], 2)

        requests = server.dump()["requests"]
        self.assertEqual({q["authorization"] for q in requests}, {"Bearer " + TOKEN})
        writes = [q["method"] for q in requests if q["method"] != "GET"]
        self.assertEqual(writes, ["POST"] * len(TYPICAL_OBJECTS)
                         + ["PATCH"] * len(CHANGED_BY_IMAGE))


class RefusalTest(RealKubectlCase):
    """What depends on the server rather than the client; run with one client."""

    def test_missing_namespace_fails_the_run(self):
        server = self.start_server()
        self.write_manifest(SMALL_APP)
        self.box.write_param(param(server.kubeconfig, "nowhere"))
        r = self.box.run()
        self.assertEqual(r.status, 2, r.stderr)
        self.assertLog(r.stderr, log_pattern(
            PARAM_READ, info(command("nowhere", "deploy.yaml")), ANY, fatal=APPLY_FAILED))
        self.assertIn(b'namespaces "nowhere" not found', r.stderr)
        self.assertEqual(server.dump()["objects"], [])

    def test_shell_characters_in_namespace_never_reach_a_shell(self):
        marker = os.path.join(self.box.root, "pwned")
        namespaces = ["x;touch %s-$$" % marker, "$(touch %s)" % marker, "`touch %s`" % marker,
                      "it's", 'say "hi"', "a b;c&d|e>f", "$HOME"]
        server = self.start_server(namespaces=namespaces)
        for namespace in namespaces:
            with self.subTest(namespace=namespace):
                self.write_manifest(SMALL_APP)
                self.box.write_param(param(server.kubeconfig, namespace))
                r = self.box.run()
                logged = info(command(namespace, "deploy.yaml"))
                in_namespace = [k for k in self.stored(server) if k[1] == namespace]
                if "/" in namespace:  # kubectl refuses it before asking the server
                    self.assertEqual(r.status, 2, r.stderr)
                    self.assertLog(r.stderr, log_pattern(PARAM_READ, logged, ANY,
                                                         fatal=APPLY_FAILED))
                    self.assertIn(b"invalid namespace", r.stderr)
                    self.assertEqual(in_namespace, [])
                else:
                    self.assertEqual(r.status, 0, r.stderr)
                    self.assertLog(r.stderr, log_pattern(PARAM_READ, logged, APPLIED))
                    self.assertEqual(len(in_namespace), 3)
        self.assertEqual([n for n in os.listdir(self.box.root) if n.startswith("pwned")], [])
        self.assertEqual({q["authorization"] for q in server.dump()["requests"]},
                         {"Bearer " + TOKEN})

    def test_refusing_failing_or_absent_cluster_fails_the_run(self):
        def wrong_token(server):
            return server.kubeconfig.replace('token: "%s"' % TOKEN, 'token: "not-it"')

        def stopped(server):
            server.stop()
            return server.kubeconfig

        cases = [("forbid", None, b"Forbidden"), ("error", None, b"InternalError"),
                 ("ok", wrong_token, b"provide credentials"), ("ok", stopped, REFUSED)]
        for mode, adjust, kubectl_says in cases:
            with self.subTest(mode=mode, adjust=adjust and adjust.__name__):
                server = self.start_server(mode, namespaces=["team-b"])
                kubeconfig = adjust(server) if adjust else server.kubeconfig
                self.assertNotEqual(kubeconfig, "")
                self.write_manifest(SMALL_APP)
                self.box.write_param(param(kubeconfig, "team-b"))
                r = self.box.run()
                self.assertEqual(r.status, 2, r.stderr)
                self.assertLog(r.stderr, log_pattern(
                    PARAM_READ, info(command("team-b", "deploy.yaml")), ANY, fatal=APPLY_FAILED))
                self.assertRegex(r.stderr, kubectl_says)
                self.assertEqual(server.dump()["objects"], [])


if __name__ == "__main__":
    unittest.main()

"""End-to-end runs of k8s-deploy with the real kubectl against a local stand-in
API server: what the cluster receives, and how refusals end the run."""

import json
import os
import sys
import unittest

from testing.sandbox import SandboxTestCase, info, log_pattern, require_program

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "tools", "fake-apiserver"))
import fake_apiserver  # noqa: E402

TOKEN = "e2e-token-7f3a"
# The directories of the sandbox's PATH after its own bin/, which stays empty here.
SYSTEM_PATH = "/usr/local/bin:/usr/bin:/bin"
PARAM_READ = info("get param successed!")
REPLACED = info("replace yml file successed")
APPLIED = info("k8s apply successed!")
ANY = rb"(?s:.*?)"  # kubectl's own messages on the shared stderr
APPLY_FAILED = ("k8s apply failed!", "exit status 1")

MANIFEST = """apiVersion: v1
kind: ConfigMap
metadata:
  name: app-config
data:
  greeting: "${GREETING}"
  build: "${BUILD}"
---
apiVersion: apps/v1
kind: Deployment
metadata:
  name: web
spec:
  replicas: 1
  selector: {matchLabels: {app: web}}
  template:
    metadata: {labels: {app: web}}
    spec:
      containers:
      - name: web
        image: "${BUILD}"
        ports: [{containerPort: 8080}]
---
apiVersion: v1
kind: Service
metadata:
  name: web
spec:
  selector: {app: web}
  ports: [{name: http, port: 80}]
"""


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


class KubectlApplyTest(SandboxTestCase):
    @classmethod
    def setUpClass(cls):
        require_program("kubectl", SYSTEM_PATH)
        super().setUpClass()

    def start_server(self, mode="ok"):
        server = fake_apiserver.Launched(TOKEN, mode=mode, lifetime=120)
        self.addCleanup(server.close)
        return server

    def write_manifest(self, text=MANIFEST, name="deploy.yaml"):
        with open(os.path.join(self.box.work_dir, name), "w") as f:
            f.write(text)

    def stored(self, server):
        return {(o["kind"], o["namespace"], o["name"]): o["object"]
                for o in server.dump()["objects"]}

    def test_objects_arrive_with_placeholders_filled(self):
        server = self.start_server()
        self.write_manifest()
        env = [{"key": "GREETING", "type": "env", "value": "hello, world"},
               artifact_entry("BUILD", "registry.local/web:1.4.2")]
        self.box.write_param(param(server.kubeconfig, "team-a", env=env))

        r = self.box.run()
        self.assertEqual(r.status, 0, r.stderr)
        self.assertLog(r.stderr, log_pattern(
            PARAM_READ, REPLACED, info(command("team-a", "deploy.yaml")), ANY, APPLIED))
        for line in (b"configmap/app-config created", b"deployment.apps/web created",
                     b"service/web created"):
            self.assertIn(line, r.stdout)

        objects = self.stored(server)
        self.assertEqual(sorted(objects), [("ConfigMap", "team-a", "app-config"),
                                           ("Deployment", "team-a", "web"),
                                           ("Service", "team-a", "web")])
        self.assertEqual(objects[("ConfigMap", "team-a", "app-config")]["data"],
                         {"greeting": "hello, world", "build": "registry.local/web:1.4.2"})
        [container] = fake_apiserver.containers_of(objects[("Deployment", "team-a", "web")])
        self.assertEqual(container["image"], "registry.local/web:1.4.2")
        requests = server.dump()["requests"]
        self.assertEqual({q["authorization"] for q in requests}, {"Bearer " + TOKEN})
        writes = [(q["method"], q["namespace"]) for q in requests if q["method"] != "GET"]
        self.assertEqual(writes, [("POST", "team-a")] * 3)

        # A second run on a fresh manifest patches what the first one made.
        self.write_manifest()
        env[0]["value"] = "hello again"
        self.box.write_param(param(server.kubeconfig, "team-a", env=env))
        r = self.box.run()
        self.assertEqual(r.status, 0, r.stderr)
        self.assertIn(b"configmap/app-config configured", r.stdout)
        self.assertIn(b"service/web unchanged", r.stdout)
        self.assertEqual(self.stored(server)[("ConfigMap", "team-a", "app-config")]["data"],
                         {"greeting": "hello again", "build": "registry.local/web:1.4.2"})

    def test_shell_characters_in_namespace_never_reach_a_shell(self):
        server = self.start_server()
        marker = os.path.join(self.box.root, "pwned")
        namespaces = ["x;touch %s-$$" % marker, "$(touch %s)" % marker, "`touch %s`" % marker,
                      "it's", 'say "hi"', "a b;c&d|e>f", "$HOME"]
        for namespace in namespaces:
            with self.subTest(namespace=namespace):
                self.write_manifest(MANIFEST.replace("${GREETING}", "g").replace("${BUILD}", "b"))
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
                    self.assertLog(r.stderr, log_pattern(PARAM_READ, logged, ANY, APPLIED))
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
                 ("ok", wrong_token, b"provide credentials"),
                 ("ok", stopped, b"connection refused")]
        for mode, adjust, kubectl_says in cases:
            with self.subTest(mode=mode, adjust=adjust and adjust.__name__):
                server = self.start_server(mode)
                kubeconfig = adjust(server) if adjust else server.kubeconfig
                self.assertNotEqual(kubeconfig, "")
                self.write_manifest(MANIFEST.replace("${GREETING}", "g").replace("${BUILD}", "b"))
                self.box.write_param(param(kubeconfig, "team-b"))
                r = self.box.run()
                self.assertEqual(r.status, 2, r.stderr)
                self.assertLog(r.stderr, log_pattern(
                    PARAM_READ, info(command("team-b", "deploy.yaml")), ANY, fatal=APPLY_FAILED))
                self.assertIn(kubectl_says, r.stderr)
                self.assertEqual(server.dump()["objects"], [])


if __name__ == "__main__":
    unittest.main()

"""Tests of the stand-in API server: over HTTPS as a client would see it, its
patch rules directly, and with the real kubectl when there is one."""

import base64
import json
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import unittest
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fake_apiserver  # noqa: E402

TOKEN = "t0ken-under-test"


def ca_context(kubeconfig):
    """A TLS context that trusts only the certificate named in the kubeconfig."""
    for line in kubeconfig.splitlines():
        key, _, value = line.strip().partition(": ")
        if key == "certificate-authority-data":
            return ssl.create_default_context(cadata=base64.b64decode(value).decode())
    raise AssertionError("no certificate-authority-data in kubeconfig")


class Client:
    """Sends one request at a time to a Launched server and decodes the answer."""

    def __init__(self, server):
        self.base = "https://127.0.0.1:%d" % server.port
        self.context = ca_context(server.kubeconfig)

    def call(self, method, path, body=None, token=TOKEN, content_type="application/json"):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method)
        if token is not None:
            req.add_header("Authorization", "Bearer " + token)
        if data is not None:
            req.add_header("Content-Type", content_type)
        try:
            with urllib.request.urlopen(req, context=self.context, timeout=30) as resp:
                return resp.status, json.loads(resp.read())
        except urllib.error.HTTPError as e:
            return e.code, json.loads(e.read())


CONFIG_MAPS = "/api/v1/namespaces/team-a/configmaps"
DEPLOYMENTS = "/apis/apps/v1/namespaces/team-a/deployments"


def config_map(name, **data):
    return {"apiVersion": "v1", "kind": "ConfigMap", "metadata": {"name": name}, "data": data}


class ServerTest(unittest.TestCase):
    """One server in normal mode for the whole class; each test uses its own names."""

    @classmethod
    def setUpClass(cls):
        cls.server = fake_apiserver.Launched(TOKEN, lifetime=120)
        cls.client = Client(cls.server)

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def test_discovery_documents(self):
        cases = [
            ("/version", lambda b: b["major"] == "1" and "gitVersion" in b),
            ("/api", lambda b: b["kind"] == "APIVersions" and b["versions"] == ["v1"]),
            ("/apis", lambda b: b["kind"] == "APIGroupList"
             and [g["name"] for g in b["groups"]] == ["apps"]),
            ("/api/v1", lambda b: b["groupVersion"] == "v1" and {
                r["kind"] for r in b["resources"]} == {"ConfigMap", "Secret", "Service"}),
            ("/apis/apps/v1", lambda b: [(r["name"], r["namespaced"]) for r in b["resources"]]
             == [("deployments", True)]),
            ("/openapi/v3", lambda b: set(b["paths"]) == {"api/v1", "apis/apps/v1"}),
        ]
        for path, check in cases:
            with self.subTest(path=path):
                code, body = self.client.call("GET", path)
                self.assertEqual(code, 200)
                self.assertTrue(check(body), body)

    def test_openapi_documents_declare_writes_with_field_validation(self):
        _, root = self.client.call("GET", "/openapi/v3")
        expected = {"api/v1": {"ConfigMap", "Secret", "Service"}, "apis/apps/v1": {"Deployment"}}
        for key, kinds in expected.items():
            with self.subTest(group_version=key):
                code, doc = self.client.call("GET", root["paths"][key]["serverRelativeURL"])
                self.assertEqual(code, 200)
                seen = {}
                for item in doc["paths"].values():
                    for verb, op in item.items():
                        params = {p["name"] for p in op["parameters"]}
                        self.assertIn("fieldValidation", params)
                        seen.setdefault(op["x-kubernetes-group-version-kind"]["kind"],
                                        set()).add(verb)
                self.assertEqual(set(seen), kinds)
                for kind in kinds:
                    self.assertLessEqual({"post", "patch"}, seen[kind])
                schema_kinds = {g["kind"] for s in doc["components"]["schemas"].values()
                                for g in s.get("x-kubernetes-group-version-kind", [])}
                self.assertEqual(schema_kinds, kinds)

    def test_token_is_checked_on_every_path(self):
        for path in ("/version", "/api/v1", CONFIG_MAPS + "/any"):
            for token in (None, "wrong", TOKEN + "x", ""):
                with self.subTest(path=path, token=token):
                    code, body = self.client.call("GET", path, token=token)
                    self.assertEqual((code, body["reason"]), (401, "Unauthorized"))

    def test_create_get_and_conflict(self):
        code, body = self.client.call("GET", CONFIG_MAPS + "/cycle")
        self.assertEqual((code, body["reason"]), (404, "NotFound"))
        code, created = self.client.call("POST", CONFIG_MAPS, config_map("cycle", a="1"))
        self.assertEqual(code, 201)
        self.assertEqual(created["metadata"]["namespace"], "team-a")
        self.assertTrue(created["metadata"]["uid"])
        code, got = self.client.call("GET", CONFIG_MAPS + "/cycle")
        self.assertEqual((code, got["data"]), (200, {"a": "1"}))
        code, body = self.client.call("POST", CONFIG_MAPS, config_map("cycle", a="2"))
        self.assertEqual((code, body["reason"]), (409, "AlreadyExists"))
        self.assertEqual(self.client.call("GET", CONFIG_MAPS + "/cycle")[1]["data"], {"a": "1"})

    def test_bad_writes_are_refused(self):
        cases = [
            ("POST", CONFIG_MAPS, {"kind": "ConfigMap", "metadata": {}}, 422),
            ("POST", CONFIG_MAPS, config_map("elsewhere") | {"metadata": {
                "name": "elsewhere", "namespace": "team-b"}}, 400),
            ("PATCH", CONFIG_MAPS + "/never-made", {"data": {}}, 404),
            ("PUT", CONFIG_MAPS + "/never-made", config_map("never-made"), 405),
            ("POST", "/api/v1/namespaces/team-a/pods", {"metadata": {"name": "p"}}, 404),
        ]
        for method, path, body, code in cases:
            with self.subTest(method=method, path=path):
                self.assertEqual(self.client.call(method, path, body)[0], code)

    def test_patch_and_dump(self):
        deployment = {
            "apiVersion": "apps/v1", "kind": "Deployment", "metadata": {"name": "patched"},
            "spec": {"template": {"spec": {"containers": [
                {"name": "a", "image": "a:1", "ports": [{"containerPort": 80}]},
                {"name": "b", "image": "b:1"}]}}}}
        self.assertEqual(self.client.call("POST", DEPLOYMENTS, deployment)[0], 201)
        patch = {"spec": {"template": {"spec": {
            "$setElementOrder/containers": [{"name": "a"}],
            "containers": [{"name": "a", "image": "a:2"}, {"name": "b", "$patch": "delete"}]}}}}
        code, patched = self.client.call(
            "PATCH", DEPLOYMENTS + "/patched", patch,
            content_type="application/strategic-merge-patch+json")
        self.assertEqual(code, 200)
        self.assertEqual(patched["spec"]["template"]["spec"]["containers"],
                         [{"name": "a", "image": "a:2", "ports": [{"containerPort": 80}]}])
        self.assertEqual(patched["metadata"]["generation"], 2)

        dump = self.server.dump()
        stored = [o for o in dump["objects"] if o["name"] == "patched"]
        self.assertEqual([(o["kind"], o["namespace"]) for o in stored], [("Deployment", "team-a")])
        self.assertEqual(stored[0]["object"], patched)
        last = dump["requests"][-1]
        self.assertEqual(
            {k: last[k] for k in ("method", "path", "namespace", "authorization", "status")},
            {"method": "PATCH", "path": DEPLOYMENTS + "/patched", "namespace": "team-a",
             "authorization": "Bearer " + TOKEN, "status": 200})

    def test_unusual_namespace_is_kept_verbatim(self):
        namespace = "x;touch $(id) 'q\" `b`"
        path = "/api/v1/namespaces/%s/configmaps" % urllib.request.quote(namespace, safe="")
        self.assertEqual(self.client.call("POST", path, config_map("odd"))[0], 201)
        stored = [o for o in self.server.dump()["objects"] if o["name"] == "odd"]
        self.assertEqual([o["namespace"] for o in stored], [namespace])
        self.assertEqual(self.server.dump()["requests"][-1]["namespace"], namespace)


class MergePatchTest(unittest.TestCase):
    def test_cases(self):
        cases = [
            # (target, patch, strategic, expected)
            ({"a": 1, "b": 2}, {"b": None, "c": 3}, False, {"a": 1, "c": 3}),
            ({"a": {"x": 1}}, {"a": {"y": 2}}, False, {"a": {"x": 1, "y": 2}}),
            ({"l": [{"name": "a", "v": 1}]}, {"l": [{"name": "b"}]}, False, {"l": [{"name": "b"}]}),
            ({"l": [{"name": "a", "v": 1}]}, {"l": [{"name": "b"}]}, True,
             {"l": [{"name": "a", "v": 1}, {"name": "b"}]}),
            ({"p": [{"name": "http", "port": 80}]},
             {"p": [{"name": "http", "port": 81}, {"$patch": "delete", "port": 80}]}, True,
             {"p": [{"name": "http", "port": 81}]}),
            ({"l": [1, 2]}, {"l": [3], "$retainKeys": ["l"]}, True, {"l": [3]}),
            ({"a": 1}, {"a": {"b": None}}, True, {"a": {}}),
        ]
        for target, patch, strategic, expected in cases:
            with self.subTest(patch=patch, strategic=strategic):
                before = json.dumps(target)
                self.assertEqual(fake_apiserver.merge_patch(target, patch, strategic), expected)
                self.assertEqual(json.dumps(target), before)


class ModeAndLifetimeTest(unittest.TestCase):
    def test_refusing_modes_answer_writes_only(self):
        for mode, code, reason in (("forbid", 403, "Forbidden"), ("error", 500, "InternalError")):
            with self.subTest(mode=mode), fake_apiserver.Launched(TOKEN, mode=mode) as server:
                client = Client(server)
                self.assertEqual(client.call("GET", "/api/v1")[0], 200)
                self.assertEqual(client.call("GET", CONFIG_MAPS + "/m")[0], 404)
                status, body = client.call("POST", CONFIG_MAPS, config_map("m"))
                self.assertEqual((status, body["reason"]), (code, reason))
                self.assertEqual(client.call("POST", CONFIG_MAPS, config_map("m"), "bad")[0], 401)
                self.assertEqual(server.dump()["objects"], [])

    def test_stops_by_itself_and_leaves_dump(self):
        with fake_apiserver.Launched(TOKEN, lifetime=0.5) as server:
            Client(server).call("GET", "/version")
            self.assertEqual(server.process.wait(timeout=60), 0)
            self.assertEqual([r["path"] for r in server.dump()["requests"]], ["/version"])

    def test_listens_on_loopback_only(self):
        with fake_apiserver.Launched(TOKEN) as server:
            self.assertIn("server: https://127.0.0.1:%d\n" % server.port, server.kubeconfig)
            out = subprocess.run(["ss", "-Hltn", "sport = :%d" % server.port],
                                 capture_output=True, text=True)
            if out.returncode != 0 or not out.stdout.strip():
                self.skipTest("ss cannot list sockets here")
            self.assertEqual([line.split()[3] for line in out.stdout.splitlines()],
                             ["127.0.0.1:%d" % server.port])


@unittest.skipIf(shutil.which("kubectl") is None, "no kubectl on PATH")
class KubectlTest(unittest.TestCase):
    """The real kubectl applies, re-applies and is turned away as a cluster would."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="fake-apiserver-test-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.manifest = os.path.join(self.dir, "m.yaml")

    def apply(self, server, text, kubeconfig=None):
        config = os.path.join(self.dir, "config")
        with open(config, "w") as f:
            f.write(kubeconfig or server.kubeconfig)
        with open(self.manifest, "w") as f:
            f.write(text)
        # HOME points kubectl's discovery cache into the test's own directory.
        return subprocess.run(["kubectl", "--kubeconfig", config, "-n", "ns1", "apply", "-f",
                               self.manifest], capture_output=True, text=True, timeout=120,
                              env=dict(os.environ, HOME=self.dir))

    MANIFEST = """apiVersion: v1
kind: ConfigMap
metadata:
  name: settings
data:
  level: "%s"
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
      containers:
      - name: web
        image: "web:%s"
        ports: [{containerPort: 80}]
---
apiVersion: v1
kind: Service
metadata:
  name: web
spec:
  ports: [{name: http, port: 80}]
"""

    def test_apply_then_apply_again(self):
        with fake_apiserver.Launched(TOKEN) as server:
            first = self.apply(server, self.MANIFEST % ("1", "1"))
            self.assertEqual(first.returncode, 0, first.stderr)
            self.assertEqual(first.stdout.split("\n"), [
                "configmap/settings created", "deployment.apps/web created",
                "service/web created", ""])
            second = self.apply(server, self.MANIFEST % ("2", "2"))
            self.assertEqual(second.returncode, 0, second.stderr)
            self.assertEqual(second.stderr, "")  # no fallback warnings about the schemas
            self.assertEqual(second.stdout.split("\n"), [
                "configmap/settings configured", "deployment.apps/web configured",
                "service/web unchanged", ""])
            objects = {o["kind"]: o for o in server.dump()["objects"]}
            self.assertEqual(sorted(objects), ["ConfigMap", "Deployment", "Service"])
            self.assertEqual(objects["ConfigMap"]["object"]["data"], {"level": "2"})
            containers = fake_apiserver.containers_of(objects["Deployment"]["object"])
            self.assertEqual([c["image"] for c in containers], ["web:2"])
            self.assertEqual({o["namespace"] for o in objects.values()}, {"ns1"})

    def test_refusals_fail_the_apply(self):
        cases = [("forbid", None, "Forbidden"), ("error", None, "InternalError"),
                 ("ok", "token: \"other\"", "provide credentials")]
        for mode, token_line, text in cases:
            with self.subTest(mode=mode, token=token_line):
                with fake_apiserver.Launched(TOKEN, mode=mode) as server:
                    config = server.kubeconfig
                    if token_line:
                        config = config.replace("token: \"%s\"" % TOKEN, token_line)
                    run = self.apply(server, self.MANIFEST % ("1", "1"), config)
                    self.assertEqual(run.returncode, 1)
                    self.assertIn(text, run.stderr)
                    self.assertEqual(server.dump()["objects"], [])


if __name__ == "__main__":
    unittest.main()

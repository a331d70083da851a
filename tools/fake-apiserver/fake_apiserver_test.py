"""Tests of the stand-in API server: over HTTPS as a client would see it, its
patch rules directly, and with the real kubectl when there is one."""

import base64
import copy
import http.client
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
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "script", "k8s-deploy", "testing"))
import kubectl_clients  # noqa: E402
import fake_apiserver  # noqa: E402
import fields as field_rules  # noqa: E402
import kinds  # noqa: E402
import managed  # noqa: E402
import openapi  # noqa: E402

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

    def raw(self, method, path, accept):
        req = urllib.request.Request(self.base + path, method=method, headers={
            "Authorization": "Bearer " + TOKEN, "Accept": accept})
        with urllib.request.urlopen(req, context=self.context, timeout=30) as resp:
            return resp.status, resp.read()


CONFIG_MAPS = "/api/v1/namespaces/team-a/configmaps"
SECRETS = "/api/v1/namespaces/team-a/secrets"
NAMESPACES = "/api/v1/namespaces"
ODD_NAMESPACE = "x;touch $(id) 'q\" `b`"
DEPLOYMENTS = "/apis/apps/v1/namespaces/team-a/deployments"


def config_map(name, **data):
    return {"apiVersion": "v1", "kind": "ConfigMap", "metadata": {"name": name}, "data": data}


def _read_varint(data, at):
    value = shift = 0
    while True:
        byte = data[at]
        at += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if byte < 0x80:
            return value, at


def fields(data):
    """A protobuf message as a list of (field number, bytes or int)."""
    out, at = [], 0
    while at < len(data):
        key, at = _read_varint(data, at)
        if key & 7 == 0:
            value, at = _read_varint(data, at)
        elif key & 7 == 2:
            length, at = _read_varint(data, at)
            value, at = data[at:at + length], at + length
        else:
            raise AssertionError("unexpected wire type %d" % (key & 7))
        out.append((key >> 3, value))
    return out


def _by_number(data, number):
    return [v for n, v in fields(data) if n == number]


def proto_document(data):
    """What kubectl reads from the protobuf Document: swagger, info, each
    definition's GVK extension (Schema.vendor_extension=31, Any.yaml=2) and
    the query parameters of each path's patch operation (PathItem.patch=8,
    Operation.parameters=8 -> parameter=1 -> non_body=2 -> query=3 -> name=4)."""
    [swagger] = _by_number(data, 1)
    [info] = _by_number(data, 2)
    definitions = {}
    for named in _by_number(_by_number(data, 9)[0], 1):
        [name], [schema] = _by_number(named, 1), _by_number(named, 2)
        extensions = {bytes(_by_number(e, 1)[0]).decode():
                      json.loads(bytes(_by_number(_by_number(e, 2)[0], 2)[0]))
                      for e in _by_number(schema, 31)}
        definitions[bytes(name).decode()] = extensions.get("x-kubernetes-group-version-kind")
    patches = {}
    for named in _by_number(_by_number(data, 8)[0], 2):
        [name], [item] = _by_number(named, 1), _by_number(named, 2)
        for op in _by_number(item, 8):
            patches[bytes(name).decode()] = sorted(
                bytes(_by_number(_by_number(_by_number(_by_number(p, 1)[0], 2)[0], 3)[0],
                                 4)[0]).decode() for p in _by_number(op, 8))
    return {"swagger": bytes(swagger).decode(),
            "info": [bytes(v).decode() for _, v in fields(info)],
            "definitions": definitions, "patches": patches}


def expected_proto_document(doc):
    return {"swagger": "2.0", "info": [doc["info"]["title"], doc["info"]["version"]],
            "definitions": {n: s.get("x-kubernetes-group-version-kind")
                            for n, s in doc["definitions"].items()},
            "patches": {p: sorted(q["name"] for q in item["patch"]["parameters"])
                        for p, item in doc["paths"].items() if "patch" in item}}


class ServerTest(unittest.TestCase):
    """One server in normal mode for the whole class; each test uses its own names."""

    @classmethod
    def setUpClass(cls):
        cls.server = fake_apiserver.Launched(TOKEN, lifetime=120,
                                             namespaces=["team-a", ODD_NAMESPACE])
        cls.client = Client(cls.server)

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def test_discovery_documents(self):
        groups = ["admissionregistration.k8s.io", "apiextensions.k8s.io",
                  "apiregistration.k8s.io", "apps", "autoscaling", "batch", "events.k8s.io",
                  "networking.k8s.io",
                  "policy", "rbac.authorization.k8s.io", "scheduling.k8s.io", "storage.k8s.io"]
        cases = [
            ("/version", lambda b: b["major"] == "1" and "gitVersion" in b),
            ("/api", lambda b: b["kind"] == "APIVersions" and b["versions"] == ["v1"]),
            ("/apis", lambda b: b["kind"] == "APIGroupList"
             and [g["name"] for g in b["groups"]] == groups),
            ("/api/v1", lambda b: b["groupVersion"] == "v1" and {
                (r["kind"], r["namespaced"]) for r in b["resources"]} == {
                ("Namespace", False), ("ConfigMap", True), ("Secret", True), ("Service", True),
                ("ServiceAccount", True), ("PersistentVolumeClaim", True),
                ("ReplicationController", True), ("ResourceQuota", True), ("LimitRange", True),
                ("Pod", True), ("Event", True)}),
            ("/apis/apps/v1", lambda b: [(r["name"], r["namespaced"]) for r in b["resources"]]
             == [("deployments", True), ("statefulsets", True), ("daemonsets", True),
                 ("replicasets", True)]),
            ("/apis/rbac.authorization.k8s.io/v1", lambda b: {
                r["kind"]: r["namespaced"] for r in b["resources"]} == {
                "Role": True, "RoleBinding": True, "ClusterRole": False,
                "ClusterRoleBinding": False}),
            ("/apis/autoscaling/v2", lambda b: [r["kind"] for r in b["resources"]]
             == ["HorizontalPodAutoscaler"]),
            ("/openapi/v3", lambda b: set(b["paths"]) == {"api/v1"} | {
                "apis/%s/%s" % (g, "v2" if g == "autoscaling" else "v1") for g in groups}),
        ]
        for path, check in cases:
            with self.subTest(path=path):
                code, body = self.client.call("GET", path)
                self.assertEqual(code, 200)
                self.assertTrue(check(body), body)

    def test_aggregated_discovery_when_offered(self):
        legacy = self.discovered_kinds()
        for version in ("v2", "v2beta1"):
            offered = "application/json;g=apidiscovery.k8s.io;v=%s;as=APIGroupDiscoveryList" % (
                version)
            found = {}
            for path in ("/api", "/apis"):
                with self.subTest(version=version, path=path):
                    req = urllib.request.Request(self.client.base + path, headers={
                        "Authorization": "Bearer " + TOKEN,
                        "Accept": offered + ",application/json"})
                    with urllib.request.urlopen(req, context=self.client.context) as resp:
                        self.assertEqual(resp.headers["Content-Type"], offered)
                        body = json.loads(resp.read())
                    self.assertEqual((body["kind"], body["apiVersion"]), (
                        "APIGroupDiscoveryList", "apidiscovery.k8s.io/" + version))
                    for group in body["items"]:
                        for v in group["versions"]:
                            gv = "/".join(filter(None, (group["metadata"].get("name"),
                                                        v["version"])))
                            found[gv] = {r["responseKind"]["kind"]: r["scope"] == "Namespaced"
                                         for r in v["resources"]}
            self.assertEqual(found, legacy)

    def discovered_kinds(self):
        """{group-version: {kind: namespaced}} as discovery lists them."""
        found = {"v1": self.client.call("GET", "/api/v1")[1]}
        for group in self.client.call("GET", "/apis")[1]["groups"]:
            gv = group["preferredVersion"]["groupVersion"]
            found[gv] = self.client.call("GET", "/apis/" + gv)[1]
        return {gv: {r["kind"]: r["namespaced"] for r in body["resources"]}
                for gv, body in found.items()}

    def test_openapi_v3_covers_every_discovered_kind(self):
        _, root = self.client.call("GET", "/openapi/v3")
        for gv, discovered in self.discovered_kinds().items():
            with self.subTest(group_version=gv):
                key = "api/v1" if gv == "v1" else "apis/" + gv
                code, doc = self.client.call("GET", root["paths"][key]["serverRelativeURL"])
                self.assertEqual(code, 200)
                seen = {}
                for path, item in doc["paths"].items():
                    for verb, op in item.items():
                        params = {p["name"] for p in op["parameters"]}
                        self.assertLessEqual({"fieldValidation", "dryRun"}, params)
                        kind = op["x-kubernetes-group-version-kind"]["kind"]
                        seen.setdefault(kind, set()).add(verb)
                        self.assertEqual("/namespaces/{namespace}/" in path, discovered[kind])
                self.assertEqual(set(seen), set(discovered))
                for kind in discovered:
                    self.assertLessEqual({"post", "get", "patch", "delete"}, seen[kind])
                schema_kinds = {g["kind"] for s in doc["components"]["schemas"].values()
                                for g in s.get("x-kubernetes-group-version-kind", [])}
                self.assertEqual(schema_kinds, set(discovered))

    def test_openapi_v2_in_json_and_protobuf(self):
        want = {(gv, kind) for gv, found in self.discovered_kinds().items() for kind in found}
        code, doc = self.client.call("GET", "/openapi/v2")
        self.assertEqual((code, doc["swagger"]), (200, "2.0"))
        self.assertEqual({("/".join(filter(None, (g["group"], g["version"]))), g["kind"])
                          for s in doc["definitions"].values()
                          for g in s.get("x-kubernetes-group-version-kind", [])}, want)
        for name, s in doc["definitions"].items():
            refs = [p["$ref"] for p in s.get("properties", {}).values() if "$ref" in p]
            for ref in refs:
                with self.subTest(definition=name, ref=ref):
                    self.assertIn(ref.removeprefix("#/definitions/"), doc["definitions"])

        for path, accept in (("/openapi/v2", "application/com.github.proto-openapi.spec."
                              "v2@v1.0+protobuf"), ("/swagger-2.0.0.pb-v1", "*/*")):
            with self.subTest(path=path):
                code, data = self.client.raw("GET", path, accept)
                self.assertEqual(code, 200)
                self.assertEqual(proto_document(data), expected_proto_document(doc))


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
        merge = "application/merge-patch+json"
        cases = [
            ("POST", CONFIG_MAPS, {"kind": "ConfigMap", "metadata": {}}, None, 422),
            ("POST", CONFIG_MAPS, config_map("elsewhere") | {"metadata": {
                "name": "elsewhere", "namespace": "team-b"}}, None, 400),
            ("PATCH", CONFIG_MAPS + "/never-made", {"data": {}}, merge, 404),
            ("PATCH", CONFIG_MAPS + "/never-made", {"data": {}}, "application/json", 415),
            ("DELETE", CONFIG_MAPS + "/never-made", None, None, 404),
            ("PUT", CONFIG_MAPS + "/never-made", config_map("never-made"), None, 405),
            ("POST", "/api/v1/namespaces/team-a/podtemplates", {"metadata": {"name": "p"}}, None,
             404),
        ]
        for method, path, body, content_type, code in cases:
            with self.subTest(method=method, path=path, content_type=content_type):
                self.assertEqual(self.client.call(method, path, body, content_type=content_type
                                                  or "application/json")[0], code)

    def test_namespaces_must_exist_for_namespaced_writes(self):
        path = "/api/v1/namespaces/%s/configmaps"
        code, body = self.client.call("POST", path % "nowhere", config_map("c"))
        self.assertEqual((code, body["reason"], body["message"]),
                         (404, "NotFound", 'namespaces "nowhere" not found'))
        for namespace in ("default", "kube-system"):
            with self.subTest(namespace=namespace):
                self.assertEqual(self.client.call("POST", path % namespace,
                                                  config_map("c"))[0], 201)
        code, made = self.client.call("POST", NAMESPACES, {
            "apiVersion": "v1", "kind": "Namespace", "metadata": {"name": "fresh"}})
        self.assertEqual(code, 201)
        self.assertNotIn("namespace", made["metadata"])
        self.assertEqual(self.client.call("POST", path % "fresh", config_map("c"))[0], 201)
        self.assertEqual(self.client.call("GET", NAMESPACES + "/fresh")[0], 200)

        # Deleting the namespace takes what it holds along.
        self.assertEqual(self.client.call("DELETE", NAMESPACES + "/fresh")[0], 200)
        self.assertEqual(self.client.call("GET", (path % "fresh") + "/c")[0], 404)
        self.assertEqual(self.client.call("POST", path % "fresh", config_map("c"))[0], 404)
        stored = {(o["kind"], o["namespace"], o["name"]) for o in self.server.dump()["objects"]}
        self.assertLessEqual({("ConfigMap", "default", "c"), ("ConfigMap", "kube-system", "c")},
                             stored)
        self.assertFalse({k for k in stored if "fresh" in k})

    def test_secret_string_data_becomes_base64_data(self):
        code, made = self.client.call("POST", SECRETS, {
            "apiVersion": "v1", "kind": "Secret", "metadata": {"name": "creds"},
            "data": {"user": base64.b64encode(b"admin").decode()},
            "stringData": {"password": "p\u00e4ss word"}})
        self.assertEqual(code, 201)
        self.assertNotIn("stringData", made)
        self.assertEqual(made["data"], {"user": "YWRtaW4=",
                                        "password": base64.b64encode(
                                            "p\u00e4ss word".encode()).decode()})
        code, patched = self.client.call(
            "PATCH", SECRETS + "/creds", {"stringData": {"user": "root"}},
            content_type="application/strategic-merge-patch+json")
        self.assertEqual((code, patched["data"]["user"]), (200, "cm9vdA=="))
        self.assertEqual(self.client.call("GET", SECRETS + "/creds")[1], patched)

    def test_dry_run_answers_but_stores_nothing(self):
        self.assertEqual(self.client.call("POST", CONFIG_MAPS, config_map("dry", a="1"))[0], 201)
        before = self.client.call("GET", CONFIG_MAPS + "/dry")[1]
        merge = "application/merge-patch+json"
        cases = [
            ("POST", CONFIG_MAPS + "?dryRun=All", config_map("dry-new", a="1"), 201),
            ("PATCH", CONFIG_MAPS + "/dry?dryRun=All", {"data": {"a": "2"}}, 200),
            ("DELETE", CONFIG_MAPS + "/dry?dryRun=All", None, 200),
            ("POST", "/api/v1/namespaces/nowhere/configmaps?dryRun=All", config_map("d"), 404),
        ]
        for method, path, body, code in cases:
            with self.subTest(method=method, path=path):
                status, answer = self.client.call(method, path, body, content_type=merge)
                self.assertEqual(status, code, answer)
                if method == "PATCH":
                    self.assertEqual(answer["data"], {"a": "2"})
        self.assertEqual(self.client.call("GET", CONFIG_MAPS + "/dry")[1], before)
        self.assertEqual(self.client.call("GET", CONFIG_MAPS + "/dry-new")[0], 404)

    def test_versions_advance_on_change_only(self):
        self.client.call("POST", DEPLOYMENTS, {"apiVersion": "apps/v1", "kind": "Deployment",
                                               "metadata": {"name": "counted"},
                                               "spec": {"replicas": 1}})
        merge = "application/merge-patch+json"
        cases = [  # patch, generation and whether resourceVersion moves
            ({"metadata": {"labels": {"a": "b"}}}, 1, True),
            ({"spec": {"replicas": 2}}, 2, True),
            ({"spec": {"replicas": 2}}, 2, False),
            ({"status": {"readyReplicas": 2}}, 2, True),
        ]
        last = self.client.call("GET", DEPLOYMENTS + "/counted")[1]["metadata"]
        for patch, generation, moves in cases:
            with self.subTest(patch=patch):
                code, now = self.client.call("PATCH", DEPLOYMENTS + "/counted", patch,
                                             content_type=merge)
                self.assertEqual((code, now["metadata"]["generation"]), (200, generation))
                self.assertEqual(int(now["metadata"]["resourceVersion"])
                                 > int(last["resourceVersion"]), moves)
                if not moves:
                    self.assertEqual(now["metadata"]["resourceVersion"], last["resourceVersion"])
                self.assertEqual(now["metadata"]["uid"], last["uid"])
                last = now["metadata"]

    def test_cluster_wide_kinds_live_outside_namespaces(self):
        roles = "/apis/rbac.authorization.k8s.io/v1/clusterroles"
        code, made = self.client.call("POST", roles, {
            "apiVersion": "rbac.authorization.k8s.io/v1", "kind": "ClusterRole",
            "metadata": {"name": "viewer"}, "rules": []})
        self.assertEqual(code, 201)
        self.assertEqual(self.client.call("GET", roles + "/viewer")[1], made)
        self.assertEqual(self.client.call(
            "GET", "/apis/rbac.authorization.k8s.io/v1/namespaces/team-a/clusterroles/viewer")[0],
            404)
        self.assertIn(("ClusterRole", "", "viewer"), {
            (o["kind"], o["namespace"], o["name"]) for o in self.server.dump()["objects"]})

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
        namespace = ODD_NAMESPACE
        path = "/api/v1/namespaces/%s/configmaps" % urllib.request.quote(namespace, safe="")
        self.assertEqual(self.client.call("POST", path, config_map("odd"))[0], 201)
        stored = [o for o in self.server.dump()["objects"] if o["name"] == "odd"]
        self.assertEqual([o["namespace"] for o in stored], [namespace])
        self.assertEqual(self.server.dump()["requests"][-1]["namespace"], namespace)


APPLY = "application/apply-patch+yaml"
MERGE = "application/merge-patch+json"
CRDS = "/apis/apiextensions.k8s.io/v1/customresourcedefinitions"


def deployment(name, image="web:1", **fields):
    return {"apiVersion": "apps/v1", "kind": "Deployment", "metadata": {"name": name},
            "spec": dict({"selector": {"matchLabels": {"app": name}}, "template": {
                "metadata": {"labels": {"app": name}},
                "spec": {"containers": [{"name": "web", "image": image}]}}}, **fields)}


def definition(plural, kind, scope="Namespaced", versions=("v1",), name=None,
               group="example.com"):
    return {"apiVersion": "apiextensions.k8s.io/v1", "kind": "CustomResourceDefinition",
            "metadata": {"name": name or plural + "." + group},
            "spec": {"group": group, "scope": scope,
                     "names": {"plural": plural, "kind": kind, "shortNames": [plural[:2]]},
                     "versions": [{"name": v, "served": True, "storage": v == versions[0],
                                   "schema": {"openAPIV3Schema": {
                                       "type": "object", "properties": {"spec": {
                                           "type": "object", "required": ["size"],
                                           "properties": {"size": {"type": "integer"},
                                                          "mode": {"type": "string",
                                                                   "enum": ["a", "b"]}}}}}}}
                                  for v in versions]}}


class StrictServerTest(unittest.TestCase):
    """Custom resources, the annotation limit, typed fields, server-side
    apply, lists and watches, each as a real server answers them."""

    @classmethod
    def setUpClass(cls):
        cls.server = fake_apiserver.Launched(TOKEN, lifetime=120, namespaces=["team-a"],
                                             establish=0)
        cls.client = Client(cls.server)

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def call(self, method, path, body=None, content_type="application/json"):
        return self.client.call(method, path, body, content_type=content_type)

    def test_definitions_serve_their_kinds_until_deleted(self):
        widgets = "/apis/example.com/v1/namespaces/team-a/widgets"
        self.assertEqual(self.call("POST", widgets, {"metadata": {"name": "w"}})[0], 404)
        code, made = self.call("POST", CRDS, definition("widgets", "Widget",
                                                        versions=("v1", "v1beta1")))
        self.assertEqual(code, 201, made)
        self.assertEqual({c["type"]: c["status"] for c in made["status"]["conditions"]},
                         {"NamesAccepted": "True", "Established": "True"})
        self.assertEqual(self.call("POST", CRDS, definition(
            "gadgets", "Gadget", scope="Cluster"))[0], 201)

        [group] = [g for g in self.call("GET", "/apis")[1]["groups"]
                   if g["name"] == "example.com"]
        self.assertEqual(([v["version"] for v in group["versions"]], group["preferredVersion"]),
                         (["v1", "v1beta1"], {"groupVersion": "example.com/v1",
                                              "version": "v1"}))
        resources = {r["name"]: r for r in self.call("GET", "/apis/example.com/v1")[1]["resources"]}
        self.assertEqual({n: (r["kind"], r["namespaced"], r["shortNames"])
                          for n, r in resources.items()},
                         {"widgets": ("Widget", True, ["wi"]),
                          "gadgets": ("Gadget", False, ["ga"])})
        root = self.call("GET", "/openapi/v3")[1]["paths"]
        doc = self.call("GET", root["apis/example.com/v1"]["serverRelativeURL"])[1]
        schema = doc["components"]["schemas"]["com.example.v1.Widget"]
        self.assertEqual(schema["properties"]["spec"]["properties"]["size"], {"type": "integer"})
        patch = doc["paths"]["/apis/example.com/v1/namespaces/{namespace}/widgets/{name}"]["patch"]
        self.assertNotIn("application/strategic-merge-patch+json",
                         patch["requestBody"]["content"])
        self.assertIn("com.example.v1beta1.Widget",
                      self.call("GET", "/openapi/v2")[1]["definitions"])

        self.assertEqual(self.call("POST", widgets, {"apiVersion": "example.com/v1",
                                                     "kind": "Widget", "metadata": {"name": "w"},
                                                     "spec": {"size": 1}})[0], 201)
        gadgets = "/apis/example.com/v1/gadgets"
        self.assertEqual(self.call("POST", gadgets, {"metadata": {"name": "g"}})[0], 201)
        self.assertEqual(self.call("GET", "/apis/example.com/v1/namespaces/team-a/gadgets/g")[0],
                         404)
        code, listed = self.call("GET", CRDS)
        self.assertEqual((code, listed["kind"]), (200, "CustomResourceDefinitionList"))
        self.assertLessEqual({"widgets.example.com", "gadgets.example.com"},
                             {i["metadata"]["name"] for i in listed["items"]})

        self.assertEqual(self.call("DELETE", CRDS + "/widgets.example.com")[0], 200)
        self.assertEqual(self.call("GET", widgets + "/w")[0], 404)
        self.assertNotIn("widgets", {r["name"] for r in self.call(
            "GET", "/apis/example.com/v1")[1]["resources"]})
        self.assertEqual(self.call("POST", CRDS, definition("widgets", "Widget"))[0], 201)
        self.assertEqual(self.call("GET", widgets + "/w")[0], 404)  # its objects went with it

        code, body = self.call("POST", CRDS, definition("things", "Thing", name="wrong"))
        self.assertEqual((code, body["message"]), (422, 'CustomResourceDefinition.apiextensions'
                         '.k8s.io "wrong" is invalid: metadata.name: Invalid value: "wrong": '
                         'must be spec.names.plural+"."+spec.group'))

    def test_custom_resources_are_checked_against_their_schema(self):
        self.assertEqual(self.call("POST", CRDS, definition("sprockets", "Sprocket",
                                                            group="parts.test"))[0], 201)
        path = "/apis/parts.test/v1/namespaces/team-a/sprockets"

        def sprocket(name, **fields):
            return {"apiVersion": "parts.test/v1", "kind": "Sprocket",
                    "metadata": {"name": name}, "spec": fields}
        invalid = 'Sprocket.parts.test "%s" is invalid: '
        cases = [  # query, body, status, message (None: stored)
            ("?fieldValidation=Strict", sprocket("s1", size=1, colour="red"), 400,
             'Sprocket in version "v1" cannot be handled as a Sprocket: strict decoding '
             'error: unknown field "spec.colour"'),
            ("", sprocket("s2", size=1, colour="red"), 201, None),  # pruned
            ("", sprocket("s3", size="three"), 422, invalid % "s3" + 'spec.size: Invalid '
             'value: "string": spec.size in body must be of type integer: "string"'),
            ("", sprocket("s4", mode="c"), 422, invalid % "s4" + '[spec.size: Required value, '
             'spec.mode: Unsupported value: "c": supported values: "a", "b"]'),
        ]
        for query, body, code, message in cases:
            with self.subTest(body=body):
                status, answer = self.call("POST", path + query, body)
                self.assertEqual((status, answer.get("message")), (code, message))
        self.assertEqual(self.call("GET", path + "/s2")[1]["spec"], {"size": 1})
        status, answer = self.call("PATCH", path + "/s5?fieldManager=m",
                                   sprocket("s5", size="three"), APPLY)
        self.assertEqual((status, answer["message"]), (500, (
            "failed to create typed patch object (team-a/s5; parts.test/v1, Kind=Sprocket): "
            ".spec.size: expected numeric (int or float), got string")))

    def test_annotations_are_limited_to_262144_bytes_in_all(self):
        def sized(n):  # annotations whose keys and values total n bytes
            return {"a": "x" * (n - 1 - 2 - 3), "bb": "yyy"}
        limit = 262144
        refused = {"kind": "Status", "apiVersion": "v1", "metadata": {}, "status": "Failure",
                   "message": 'ConfigMap "%s" is invalid: metadata.annotations: Too long: may '
                   "not be more than 262144 bytes", "reason": "Invalid",
                   "details": {"name": "%s", "kind": "ConfigMap", "causes": [{
                       "reason": "FieldValueTooLong", "field": "metadata.annotations",
                       "message": "Too long: may not be more than 262144 bytes"}]}, "code": 422}
        cases = [  # how the annotations arrive: a create, a patch, an apply
            ("POST", CONFIG_MAPS, None),
            ("PATCH", CONFIG_MAPS + "/%s", MERGE),
            ("PATCH", CONFIG_MAPS + "/%s", "application/strategic-merge-patch+json"),
            ("PATCH", CONFIG_MAPS + "/%s?fieldManager=m", APPLY),
        ]
        for n, (method, path, content_type) in enumerate(cases):
            name = "annotated-%d" % n
            if method == "PATCH":
                self.assertEqual(self.call("POST", CONFIG_MAPS, config_map(name))[0], 201)
            for size, code in ((limit, 200 if method == "PATCH" else 201), (limit + 1, 422)):
                with self.subTest(method=method, content_type=content_type, size=size):
                    body = config_map(name)
                    body["metadata"]["annotations"] = sized(size)
                    if method == "POST" and size == limit + 1:
                        body["metadata"]["name"] = name = name + "-over"
                    status, answer = self.call(method, path.replace("%s", name), body,
                                               content_type or "application/json")
                    self.assertEqual(status, code, answer.get("message"))
                    if code == 422:
                        want = json.loads(json.dumps(refused).replace("%s", name))
                        self.assertEqual(answer, want)

    def test_typed_fields_are_checked_as_a_real_server_checks_them(self):
        def bad_type(kind, struct_path, json_type, go_type):
            return 400, "BadRequest", ('%s in version "v1" cannot be handled as a %s: json: '
                                       "cannot unmarshal %s into Go struct field %s of type %s"
                                       % (kind, kind, json_type, struct_path, go_type))

        def invalid(name, *errors):
            listed = errors[0] if len(errors) == 1 else "[%s]" % ", ".join(errors)
            return 422, "Invalid", 'Deployment.apps "%s" is invalid: %s' % (name, listed)

        def with_container(object_name, /, **fields):
            """A Deployment whose one container has exactly `fields` besides its name."""
            return dict(deployment(object_name), **{"spec": {"template": {
                "metadata": {"labels": {"app": "x"}},
                "spec": {"containers": [dict({"name": "web"}, **fields)]}}}})

        replicas = "DeploymentSpec.spec.replicas"
        env_value = "EnvVar.spec.template.spec.containers.env.value"
        cases = [
            (DEPLOYMENTS, deployment("t1", replicas="two"),
             bad_type("Deployment", replicas, "string", "int32")),
            (DEPLOYMENTS, deployment("t2", replicas="${REPLICAS}"),
             bad_type("Deployment", replicas, "string", "int32")),
            (DEPLOYMENTS, deployment("t3", replicas=1.5),
             bad_type("Deployment", replicas, "number 1.5", "int32")),
            (DEPLOYMENTS, with_container("t4", image="i", env=[{"name": "A", "value": 1.1}]),
             bad_type("Deployment", env_value, "number", "string")),
            (CONFIG_MAPS, config_map("t5") | {"data": {"on": True}},
             bad_type("ConfigMap", "ConfigMap.data", "bool", "string")),
            (SECRETS, {"metadata": {"name": "t6"}, "data": {"k": "not base64!"}},
             (400, "BadRequest", 'Secret in version "v1" cannot be handled as a Secret: '
              "illegal base64 data at input byte 3")),
            (DEPLOYMENTS, with_container("t7", image=None),
             invalid("t7", "spec.template.spec.containers[0].image: Required value")),
            (DEPLOYMENTS, deployment("t8", replicas=-1),
             invalid("t8", "spec.replicas: Invalid value: -1: must be greater than or equal "
                     "to 0")),
            (DEPLOYMENTS, with_container("t9", image="i",
                                         ports=[{"containerPort": 0}, {"containerPort": 70000}]),
             invalid("t9", "spec.template.spec.containers[0].ports[0].containerPort: Required "
                     "value", "spec.template.spec.containers[0].ports[1].containerPort: "
                     "Invalid value: 70000: must be between 1 and 65535, inclusive")),
            (DEPLOYMENTS, deployment("Web_1"),
             invalid("Web_1", 'metadata.name: Invalid value: "Web_1": '
                     + field_rules.SUBDOMAIN_TEXT)),
            (DEPLOYMENTS, with_container("t10", name="Web", image="i"),
             invalid("t10", 'spec.template.spec.containers[0].name: Invalid value: "Web": '
                     + field_rules.LABEL_1123_TEXT)),
            (DEPLOYMENTS, deployment("t11") | {"metadata": {"name": "t11",
                                                            "labels": {"app": "a b"}}},
             invalid("t11", 'metadata.labels: Invalid value: "a b": '
                     + field_rules.LABEL_VALUE_TEXT)),
            ("/api/v1/namespaces/team-a/services", {"metadata": {"name": "1web"}, "spec": {
                "ports": [{"port": 70000}]}},
             (422, "Invalid", 'Service "1web" is invalid: [metadata.name: Invalid value: "1web":'
              ' %s, spec.ports[0].port: Invalid value: 70000: must be between 1 and 65535, '
              "inclusive]" % field_rules.LABEL_1035_TEXT)),
        ]
        for path, body, (code, reason, message) in cases:
            with self.subTest(message=message[:90]):
                status, answer = self.call("POST", path, body)
                self.assertEqual((status, answer.get("reason"), answer.get("message")),
                                 (code, reason, message))
                self.assertEqual(self.call("GET", path + "/" + body["metadata"]["name"])[0], 404)

        # The same value by patch, and by server-side apply, whose typed
        # conversion fails with a reasonless 500.
        self.assertEqual(self.call("POST", DEPLOYMENTS, deployment("typed"))[0], 201)
        status, answer = self.call("PATCH", DEPLOYMENTS + "/typed", {"spec": {"replicas": "two"}},
                                   MERGE)
        self.assertEqual((status, answer["message"]),
                         bad_type("Deployment", replicas, "string", "int32")[::2])
        status, answer = self.call("PATCH", DEPLOYMENTS + "/typed?fieldManager=m",
                                   deployment("typed", replicas="two"), APPLY)
        self.assertEqual((status, "reason" in answer, answer["message"]), (
            500, False, "failed to create typed patch object (team-a/typed; apps/v1, "
            "Kind=Deployment): .spec.replicas: expected numeric (int or float), got string"))

    def test_server_side_apply_owns_merges_and_conflicts(self):
        path = CONFIG_MAPS + "/applied"

        def apply(manager, data, force=False, dry_run=False):
            query = "?fieldManager=%s%s%s" % (manager, "&force=true" if force else "",
                                              "&dryRun=All" if dry_run else "")
            return self.call("PATCH", path + query, config_map("applied", **data), APPLY)

        def owners():
            got = self.call("GET", path)[1]
            return got["data"], {(m["manager"], m["operation"]): m["fieldsV1"]
                                 for m in got["metadata"].get("managedFields", [])}

        code, made = apply("a", {"x": "1", "w": "1"})
        self.assertEqual(code, 201)
        [entry] = made["metadata"]["managedFields"]
        self.assertEqual({k: v for k, v in entry.items() if k != "time"}, {
            "manager": "a", "operation": "Apply", "apiVersion": "v1", "fieldsType": "FieldsV1",
            "fieldsV1": {"f:data": {"f:x": {}, "f:w": {}}}})
        code, again = apply("a", {"x": "1", "w": "1"})
        self.assertEqual((code, again["metadata"]["resourceVersion"]),
                         (200, made["metadata"]["resourceVersion"]))
        self.assertEqual(apply("b", {"x": "2"}, dry_run=True)[0], 409)

        code, refused = apply("b", {"x": "2", "y": "1"})
        self.assertEqual((code, refused), (409, {
            "kind": "Status", "apiVersion": "v1", "metadata": {}, "status": "Failure",
            "message": 'Apply failed with 1 conflict: conflict with "a": .data.x',
            "reason": "Conflict", "details": {"causes": [{
                "reason": "FieldManagerConflict", "message": 'conflict with "a"',
                "field": ".data.x"}]}, "code": 409}))
        self.assertEqual(apply("b", {"x": "1", "y": "1"})[0], 200)  # same value: shared
        self.assertEqual(apply("b", {"x": "2", "y": "1"}, force=True)[0], 200)
        self.assertEqual(apply("a", {"x": "1"}, dry_run=True)[0], 409)
        data, found = owners()
        self.assertEqual(data, {"x": "2", "w": "1", "y": "1"})
        self.assertEqual(found, {("a", "Apply"): {"f:data": {"f:w": {}}},
                                 ("b", "Apply"): {"f:data": {"f:x": {}, "f:y": {}}}})
        # A field its only manager stops applying goes; one another owns stays.
        self.assertEqual(apply("a", {"x": "2"})[0], 200)
        self.assertEqual(owners()[0], {"x": "2", "y": "1"})

        # A manager that wrote by update is named with its version; two
        # conflicts are listed by manager.
        self.assertEqual(self.call("PATCH", path + "?fieldManager=editor", {"data": {
            "y": "9", "x": "9"}}, MERGE)[0], 200)
        code, refused = apply("b", {"x": "2", "y": "1"})
        self.assertEqual((code, refused["message"]), (409, 'Apply failed with 2 conflicts: '
                         'conflicts with "editor" using v1:\n- .data.x\n- .data.y'))
        self.assertEqual([c["message"] for c in refused["details"]["causes"]],
                         ['conflict with "editor" using v1'] * 2)

        # List elements merge by their keys.
        deploy = DEPLOYMENTS + "/applied?fieldManager=%s"
        self.assertEqual(self.call("PATCH", deploy % "a", deployment("applied"), APPLY)[0], 201)
        code, refused = self.call("PATCH", deploy % "b", deployment("applied", "web:2"), APPLY)
        self.assertEqual((code, refused["details"]["causes"][0]["field"]),
                         (409, '.spec.template.spec.containers[name="web"].image'))

        code, refused = self.call("PATCH", path, config_map("applied"), APPLY)
        self.assertEqual((code, refused["message"]), (422, 'PatchOptions.meta.k8s.io "" is '
                         "invalid: fieldManager: Required value: is required for apply patch"))

    def test_json_patch(self):
        self.assertEqual(self.call("POST", CONFIG_MAPS, config_map("pointed", a="1"))[0], 201)
        version = self.call("GET", CONFIG_MAPS + "/pointed")[1]["metadata"]["resourceVersion"]
        cases = [  # operations, status, data after
            ([{"op": "test", "path": "/metadata/resourceVersion", "value": version},
              {"op": "add", "path": "/data/b", "value": "2"},
              {"op": "replace", "path": "/data/a", "value": "3"}], 200, {"a": "3", "b": "2"}),
            ([{"op": "test", "path": "/metadata/resourceVersion", "value": version},
              {"op": "remove", "path": "/data/b"}], 422, {"a": "3", "b": "2"}),
            ([{"op": "remove", "path": "/data/missing"}], 422, {"a": "3", "b": "2"}),
            ([{"op": "move", "from": "/data/b", "path": "/data/c"}], 200, {"a": "3", "c": "2"}),
        ]
        for operations, code, data in cases:
            with self.subTest(operations=operations):
                self.assertEqual(self.call("PATCH", CONFIG_MAPS + "/pointed", operations,
                                           "application/json-patch+json")[0], code)
                self.assertEqual(self.call("GET", CONFIG_MAPS + "/pointed")[1]["data"], data)

    def test_lists_and_watches(self):
        path = "/api/v1/namespaces/team-a/configmaps"
        self.assertEqual(self.call("POST", path, config_map("seen-0"))[0], 201)
        code, listed = self.call("GET", path + "?fieldSelector=metadata.name%3Dseen-0")
        self.assertEqual((code, listed["kind"], [i["metadata"]["name"] for i in listed["items"]]),
                         (200, "ConfigMapList", ["seen-0"]))
        self.assertEqual(self.call("GET", path + "?fieldSelector=spec.x%3D1")[0], 400)
        since = listed["metadata"]["resourceVersion"]

        def watch(query):
            connection = http.client.HTTPSConnection("127.0.0.1", self.server.port,
                                                     context=self.client.context, timeout=60)
            self.addCleanup(connection.close)
            connection.request("GET", path + "?" + query,
                               headers={"Authorization": "Bearer " + TOKEN})
            return connection.getresponse()
        stream = watch("watch=true&fieldSelector=metadata.name%3Dseen-1&resourceVersion="
                       + since)
        self.assertEqual((stream.status, stream.getheader("Transfer-Encoding")),
                         (200, "chunked"))

        def next_event():
            event = json.loads(stream.readline())
            return event["type"], event["object"]["metadata"]["name"], event["object"]
        # Each event is read before the next change is made: the stream is the handshake.
        self.assertEqual(self.call("POST", path, config_map("seen-2"))[0], 201)  # not watched
        self.assertEqual(self.call("POST", path, config_map("seen-1", a="1"))[0], 201)
        self.assertEqual(next_event()[:2], ("ADDED", "seen-1"))
        self.assertEqual(self.call("PATCH", path + "/seen-1", {"data": {"a": "2"}}, MERGE)[0],
                         200)
        kind, name, obj = next_event()
        self.assertEqual((kind, name, obj["data"]), ("MODIFIED", "seen-1", {"a": "2"}))
        self.assertEqual(self.call("DELETE", path + "/seen-1")[0], 200)
        self.assertEqual(next_event()[:2], ("DELETED", "seen-1"))

        # From no version: what there is first, then the end after timeoutSeconds.
        stream = watch("watch=1&fieldSelector=metadata.name%3Dseen-0&timeoutSeconds=1")
        self.assertEqual(next_event()[:2], ("ADDED", "seen-0"))
        self.assertEqual(stream.read(), b"")


class ManagedFieldsTest(unittest.TestCase):
    """Field ownership in-process, with a clock that moves on every reading."""

    def setUp(self):
        ticks = iter(range(10, 60))
        real_now = managed.now
        managed.now = lambda: "2026-01-01T00:00:%02dZ" % next(ticks)
        self.addCleanup(setattr, managed, "now", real_now)
        self.kind = kinds.find("apps", "Deployment")

    def test_an_apply_that_changes_nothing_keeps_its_time(self):
        config = deployment("same")
        first = managed.apply(self.kind, None, config, "m", False)
        again = managed.apply(self.kind, copy.deepcopy(first), config, "m", False)
        self.assertEqual(again, first)
        changed = managed.apply(self.kind, copy.deepcopy(first), deployment("same", "web:2"),
                                "m", False)
        self.assertNotEqual(changed["metadata"]["managedFields"][0]["time"],
                            first["metadata"]["managedFields"][0]["time"])

    def test_what_a_manager_stops_applying_goes(self):
        def config(env, labels):
            obj = deployment("d")
            obj["metadata"]["labels"] = labels
            obj["spec"]["template"]["spec"]["containers"][0]["env"] = env
            return obj
        first = managed.apply(self.kind, None, config(
            [{"name": "A", "value": "1"}, {"name": "B", "value": "2"}], {"x": "1", "y": "2"}),
            "m", False)
        after = managed.apply(self.kind, copy.deepcopy(first), config(
            [{"name": "A", "value": "1"}], {"x": "1"}), "m", False)
        self.assertEqual(after["metadata"]["labels"], {"x": "1"})
        self.assertEqual(fake_apiserver.containers_of(after)[0]["env"],
                         [{"name": "A", "value": "1"}])

    def test_fields_v1_round_trip(self):
        obj = deployment("shape")
        obj["spec"]["template"]["spec"]["containers"][0]["ports"] = [{"containerPort": 80}]
        paths = managed.field_set(managed.owned_part(obj), openapi.field_schema(self.kind))
        tree = managed.to_fields_v1(paths)
        node = tree
        for name in ("spec", "template", "spec", "containers"):
            node = node["f:" + name]
        self.assertEqual(node, {
            'k:{"name":"web"}': {".": {}, "f:name": {}, "f:image": {}, "f:ports": {
                'k:{"containerPort":80}': {".": {}, "f:containerPort": {}}}}})
        self.assertEqual(managed.from_fields_v1(tree), paths)


class WatchHistoryTest(unittest.TestCase):
    def test_a_watch_from_a_version_older_than_the_kept_events_is_told_so(self):
        store = fake_apiserver.Store(None)
        store.HISTORY = 3
        config_maps = kinds.find("", "ConfigMap")
        for n in range(5):
            store.create(config_maps, "default", "c%d" % n, config_map("c%d" % n), False)
        everything = lambda kind, obj: True  # noqa: E731
        with store.lock:
            self.assertIsNone(store.events_after(1, everything))
            kept = store.events_after(store.version - 2, everything)
        self.assertEqual([(t, o["metadata"]["name"]) for t, o in kept],
                         [("ADDED", "c3"), ("ADDED", "c4")])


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
        with fake_apiserver.Launched(TOKEN, namespaces=["ns1"]) as server:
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
                with fake_apiserver.Launched(TOKEN, mode=mode, namespaces=["ns1"]) as server:
                    config = server.kubeconfig
                    if token_line:
                        config = config.replace("token: \"%s\"" % TOKEN, token_line)
                    run = self.apply(server, self.MANIFEST % ("1", "1"), config)
                    self.assertEqual(run.returncode, 1)
                    self.assertIn(text, run.stderr)
                    self.assertEqual(server.dump()["objects"], [])


ROLLOUT_APP = """apiVersion: apps/v1
kind: Deployment
metadata: {name: web}
spec:
  replicas: 2
  selector: {matchLabels: {app: web}}
  template:
    metadata: {labels: {app: web}}
    spec:
      containers: [{name: web, image: "web:%s", ports: [{containerPort: 80}]}]
---
apiVersion: apps/v1
kind: StatefulSet
metadata: {name: db}
spec:
  replicas: 2
  serviceName: db
  selector: {matchLabels: {app: db}}
  template:
    metadata: {labels: {app: db}}
    spec:
      containers: [{name: db, image: "db:%s"}]
---
apiVersion: apps/v1
kind: DaemonSet
metadata: {name: agent}
spec:
  selector: {matchLabels: {app: agent}}
  template:
    metadata: {labels: {app: agent}}
    spec:
      containers: [{name: agent, image: "agent:%s"}]
---
apiVersion: v1
kind: ReplicationController
metadata: {name: legacy}
spec:
  replicas: 1
  selector: {app: legacy}
  template:
    metadata: {labels: {app: legacy}}
    spec:
      containers: [{name: legacy, image: "legacy:%s"}]
"""
WORKLOADS = ["deployment.apps/web", "statefulset.apps/db", "daemonset.apps/agent",
             "replicationcontroller/legacy"]
# The oldest and the newest installed client: the ends of what is served.
CLIENTS = (lambda found: found[:1] + found[1:][-1:])(kubectl_clients.installed())


def run_kubectl(directory, client, server, *args, text=None):
    """Runs a client against the server in namespace ns1, from `directory`
    (its home and kubeconfig); MANIFEST among the arguments names `text`
    written to a file there."""
    config = os.path.join(directory, "config")
    with open(config, "w") as f:
        f.write(server.kubeconfig)
    manifest = os.path.join(directory, "m.yaml")
    if text is not None:
        with open(manifest, "w") as f:
            f.write(text)
    args = [manifest if a == "MANIFEST" else a for a in args]
    return subprocess.run([client.path, "--kubeconfig", config, "-n", "ns1", *args],
                          capture_output=True, text=True, timeout=120,
                          env=dict(os.environ, HOME=directory))


@unittest.skipIf(not CLIENTS, "no kubectl on PATH")
class KubectlClientsTest(unittest.TestCase):
    """What the program's later steps run, with the oldest and newest client:
    server-side apply, server dry runs, listing a manifest's objects and
    waiting for rollouts in each of the controller's modes."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="fake-apiserver-test-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def kubectl(self, client, server, *args, text=None):
        return run_kubectl(self.dir, client, server, *args, text=text)

    def test_server_side_apply_dry_run_and_listing(self):
        apply = ("apply", "--server-side", "--force-conflicts", "--field-manager=k8s-deploy",
                 "-f", "MANIFEST")
        for client in CLIENTS:
            with self.subTest(client=client.version), \
                    fake_apiserver.Launched(TOKEN, namespaces=["ns1"]) as server:
                dry = self.kubectl(client, server, *apply, "--dry-run=server",
                                   text=ROLLOUT_APP % ((1,) * 4))
                self.assertEqual(dry.stdout.splitlines(), [
                    w + " serverside-applied (server dry run)" for w in WORKLOADS], dry.stderr)
                self.assertEqual(server.dump()["objects"], [])
                for image in ("1", "1", "2"):  # new, unchanged, changed
                    run = self.kubectl(client, server, *apply, text=ROLLOUT_APP % ((image,) * 4))
                    self.assertEqual(run.stdout.splitlines(), [
                        w + " serverside-applied" for w in WORKLOADS], run.stderr)
                objects = {o["kind"]: o["object"] for o in server.dump()["objects"]}
                for kind, obj in objects.items():
                    self.assertEqual(obj["metadata"]["generation"], 2, kind)
                    self.assertEqual([(m["manager"], m["operation"])
                                      for m in obj["metadata"]["managedFields"]],
                                     [("k8s-deploy", "Apply")])
                    self.assertTrue(fake_apiserver.containers_of(obj)[0]["image"].endswith(":2"))
                # Another manager changing an owned field is turned away.
                other = self.kubectl(client, server, "apply", "--server-side", "-f", "MANIFEST",
                                     text=ROLLOUT_APP % ((3,) * 4))
                self.assertEqual(other.returncode, 1)
                self.assertIn('Apply failed with 1 conflict: conflict with "k8s-deploy": '
                              '.spec.template.spec.containers[name="web"].image', other.stderr)

                columns = self.kubectl(client, server, "get", "-f", "MANIFEST", "-o",
                                       "custom-columns=KIND:.kind,NAMESPACE:.metadata.namespace,"
                                       "NAME:.metadata.name")
                self.assertEqual(columns.stdout.split(), [
                    "KIND", "NAMESPACE", "NAME", "Deployment", "ns1", "web", "StatefulSet",
                    "ns1", "db", "DaemonSet", "ns1", "agent", "ReplicationController", "ns1",
                    "legacy"], columns.stderr)
                path = self.kubectl(client, server, "get", "-f", "MANIFEST", "-o",
                                    'jsonpath={range .items[*]}{.kind}/{.metadata.name}{"\\n"}'
                                    "{end}")
                self.assertEqual(path.stdout.splitlines(), [
                    "Deployment/web", "StatefulSet/db", "DaemonSet/agent",
                    "ReplicationController/legacy"], path.stderr)
                unserved = self.kubectl(client, server, "apply", "-f", "MANIFEST", text=(
                    "apiVersion: v1\nkind: PodTemplate\nmetadata: {name: p}\n"))
                self.assertIn('no matches for kind "PodTemplate" in version "v1"', unserved.stderr)

    def test_rollout_status_in_each_controller_mode(self):
        waiting = 'Waiting for deployment "web" rollout to finish: 0 of 2 updated replicas ' \
                  'are available...'
        done = 'deployment "web" successfully rolled out'
        # kubectl's own bound, long but for the never-ready mode whose end it
        # is: the other waits end by the watch's events.
        cases = [  # mode, --timeout, exit status, what kubectl prints for the Deployment
            ("ready", "60s", 0, [done]),
            ("1", "60s", 0, [waiting, done]),
            ("never", "2s", 1, [waiting, "error: timed out waiting for the condition"]),
            ("failed", "60s", 1, ['error: deployment "web" exceeded its progress deadline']),
        ]
        for client in CLIENTS:
            for mode, timeout, code, lines in cases:
                with self.subTest(client=client.version, mode=mode), fake_apiserver.Launched(
                        TOKEN, namespaces=["ns1"], rollout=mode) as server:
                    made = self.kubectl(client, server, "apply", "-f", "MANIFEST",
                                        text=ROLLOUT_APP % ((1,) * 4))
                    self.assertEqual(made.returncode, 0, made.stderr)
                    run = self.kubectl(client, server, "rollout", "status", "deployment/web",
                                       "--timeout=" + timeout)
                    self.assertEqual(((run.stdout + run.stderr).splitlines(), run.returncode),
                                     (lines, code))
                    if mode == "ready":
                        for name, says in (("statefulset/db", "partitioned roll out complete: "
                                            "2 new pods have been updated..."),
                                           ("daemonset/agent",
                                            'daemon set "agent" successfully rolled out')):
                            other = self.kubectl(client, server, "rollout", "status", name)
                            self.assertEqual((other.returncode, other.stdout.strip()), (0, says))


if __name__ == "__main__":
    unittest.main()

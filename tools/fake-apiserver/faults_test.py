"""Tests of the stand-in's passing faults and admission webhooks: over HTTPS
as a client sees them, and as the oldest and newest kubectl report them."""

import http.client
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "script", "k8s-deploy", "testing"))
import fake_apiserver  # noqa: E402
import kubectl_clients  # noqa: E402
from fake_apiserver_test import TOKEN, ca_context  # noqa: E402

CONFIG_MAPS = "/api/v1/namespaces/team-a/configmaps"
DEPLOYMENTS = "/apis/apps/v1/namespaces/team-a/deployments"
WEBHOOKS = "/apis/admissionregistration.k8s.io/v1/validatingwebhookconfigurations"
MUTATING = "/apis/admissionregistration.k8s.io/v1/mutatingwebhookconfigurations"
SERVICES = "/api/v1/namespaces/team-a/services"
HOOK_URL = "https://gate.team-a.svc:443/check?timeout=10s"
FAILED = ('Internal error occurred: failed calling webhook "check.gate.local": failed to call '
          'webhook: Post "%s": ' % HOOK_URL)


def config_map(name, labels=None):
    return {"apiVersion": "v1", "kind": "ConfigMap",
            "metadata": {"name": name, "labels": labels or {}}, "data": {"k": "v"}}


def webhook_configuration(name="gate", policy="Fail", path=WEBHOOKS, **hook):
    hook = dict({"name": "check.gate.local", "failurePolicy": policy, "sideEffects": "None",
                 "admissionReviewVersions": ["v1"],
                 "clientConfig": {"service": {"namespace": "team-a", "name": "gate",
                                              "path": "/check"}},
                 "rules": [{"apiGroups": [""], "apiVersions": ["v1"],
                            "operations": ["CREATE", "UPDATE"], "resources": ["configmaps"]}]},
                **hook)
    kind = "Mutating" if path == MUTATING else "Validating"
    return {"apiVersion": "admissionregistration.k8s.io/v1",
            "kind": kind + "WebhookConfiguration", "metadata": {"name": name},
            "webhooks": [hook]}


class Client:
    """Requests with the raw answer: status, headers and body bytes."""

    def __init__(self, server):
        self.server = server
        self.context = ca_context(server.kubeconfig)

    def call(self, method, path, body=None):
        content_type = "application/merge-patch+json" if method == "PATCH" else \
            "application/json"
        connection = http.client.HTTPSConnection("127.0.0.1", self.server.port, timeout=30,
                                                 context=self.context)
        headers = {"Authorization": "Bearer " + TOKEN, "Content-Type": content_type}
        try:
            connection.request(method, path, None if body is None else json.dumps(body),
                               headers)
            answer = connection.getresponse()
            return answer.status, dict(answer.getheaders()), answer.read()
        finally:
            connection.close()

    def json(self, method, path, body=None):
        code, _, data = self.call(method, path, body)
        return code, json.loads(data)


def status(code, message, reason=None, **details):
    return fake_apiserver.status(code, reason, message, details)[1]


class FaultsTest(unittest.TestCase):
    def setUp(self):
        self.server = fake_apiserver.Launched(TOKEN, lifetime=120, namespaces=["team-a"])
        self.addCleanup(self.server.close)
        self.client = Client(self.server)

    def test_each_fault_answers_as_the_real_server(self):
        webhook = ('failed calling webhook "validate.webhook.local": failed to call webhook: '
                   'Post "https://webhook.webhook-system.svc:443/validate?timeout=10s": ')
        json_cases = {
            "leader-changed": status(500, "etcdserver: leader changed"),
            "request-timed-out": status(500, "etcdserver: request timed out"),
            "conflict": status(409, 'Operation cannot be fulfilled on configmaps "one": the '
                               "object has been modified; please apply your changes to the "
                               "latest version and try again", "Conflict", name="one",
                               kind="configmaps"),
        }
        for cause, text in (("refused", "dial tcp 10.96.0.10:443: connect: connection refused"),
                            ("no-endpoints", 'no endpoints available for service "webhook"'),
                            ("deadline", "context deadline exceeded"), ("eof", "EOF")):
            json_cases["webhook-" + cause] = status(
                500, "Internal error occurred: " + webhook + text, "InternalError",
                causes=[{"message": webhook + text}])
        for error, body in json_cases.items():
            with self.subTest(error):
                self.server.control("PUT", "faults", [{"error": error}])
                code, headers, data = self.client.call("POST", CONFIG_MAPS, config_map("one"))
                self.assertEqual((code, headers["Content-Type"], json.loads(data)),
                                 (body["code"], "application/json", body))
                self.assertEqual(self.client.json("POST", CONFIG_MAPS, config_map("one"))[0], 201)
                self.assertEqual(self.client.call("DELETE", CONFIG_MAPS + "/one")[0], 200)
        text_cases = {"unavailable": (503, None, b"service unavailable\n"),
                      "too-many-requests": (429, "1",
                                            b"Too many requests, please try again later.\n")}
        for error, (code, retry_after, text) in text_cases.items():
            with self.subTest(error):
                self.server.control("PUT", "faults", [{"error": error}])
                answer = self.client.call("PATCH", CONFIG_MAPS + "/absent", {})
                self.assertEqual(answer[0::2], (code, text))
                self.assertEqual(answer[1]["Content-Type"], "text/plain; charset=utf-8")
                self.assertEqual(answer[1].get("Retry-After"), retry_after)

    def test_rules_count_requests_of_their_kind_and_spare_discovery(self):
        self.server.control("PUT", "faults", [
            {"error": "leader-changed", "count": 2, "kind": "Deployment"},
            {"error": "conflict", "count": 1, "kind": "configmaps", "methods": ["GET", "POST"],
             "skip": 1}])
        deployment = {"apiVersion": "apps/v1", "kind": "Deployment", "metadata": {"name": "d"},
                      "spec": {"selector": {"matchLabels": {"a": "b"}}, "template": {
                          "metadata": {"labels": {"a": "b"}},
                          "spec": {"containers": [{"name": "c", "image": "i"}]}}}}
        self.assertEqual(self.client.call("GET", "/api")[0], 200)
        self.assertEqual(self.client.call("GET", DEPLOYMENTS)[0], 200)  # reads spared
        self.assertEqual(self.client.call("GET", CONFIG_MAPS)[0], 200)  # skipped
        self.assertEqual(self.client.json("POST", CONFIG_MAPS, config_map("c"))[0], 409)
        self.assertEqual(self.client.json("POST", CONFIG_MAPS, config_map("c"))[0], 201)
        codes = [self.client.json("POST", DEPLOYMENTS, deployment)[0] for _ in range(3)]
        self.assertEqual(codes, [500, 500, 201])
        state = self.server.control("GET", "faults")
        self.assertEqual(state["answered"], ["conflict", "leader-changed", "leader-changed"])
        self.server.control("PUT", "faults", [{"error": "unavailable", "count": -1,
                                               "methods": ["GET"]}])
        self.assertEqual([self.client.call("GET", CONFIG_MAPS)[0] for _ in range(3)], [503] * 3)
        self.assertEqual(self.client.json("POST", CONFIG_MAPS, config_map("d"))[0], 201)
        for wrong in ([{"error": "gremlins"}], [{"error": "conflict", "count": -2}], {},
                      [{"error": "conflict", "methods": ["HEAD"]}],
                      [{"error": "conflict", "skip": -1}]):
            with self.subTest(wrong=wrong):
                with self.assertRaisesRegex(RuntimeError, "BadRequest"):
                    self.server.control("PUT", "faults", wrong)

    def test_fault_rules_from_the_command_line(self):
        with fake_apiserver.Launched(TOKEN, namespaces=["team-a"],
                                     faults=["request-timed-out:1:ConfigMap"]) as server:
            client = Client(server)
            self.assertEqual(client.json("POST", CONFIG_MAPS, config_map("x")),
                             (500, status(500, "etcdserver: request timed out")))
            self.assertEqual(client.json("POST", CONFIG_MAPS, config_map("x"))[0], 201)


class WebhooksTest(unittest.TestCase):
    def setUp(self):
        self.server = fake_apiserver.Launched(TOKEN, lifetime=120, namespaces=["team-a"])
        self.addCleanup(self.server.close)
        self.client = Client(self.server)

    def refusal(self, cause):
        return status(500, FAILED + cause, "InternalError",
                      causes=[{"message": FAILED[len("Internal error occurred: "):] + cause}])

    def test_fail_policy_refuses_until_the_service_answers(self):
        self.assertEqual(self.client.json("POST", WEBHOOKS, webhook_configuration())[0], 201)
        self.assertEqual(self.client.json("POST", CONFIG_MAPS, config_map("a")),
                         (500, self.refusal('service "gate" not found')))
        self.assertEqual(self.client.json("POST", SERVICES, {
            "apiVersion": "v1", "kind": "Service", "metadata": {"name": "gate"},
            "spec": {"ports": [{"port": 443}]}})[0], 201)
        for state, cause in (("no-endpoints", None),
                             ("refused", "dial tcp 10.96.0.10:443: connect: connection refused"),
                             ("deadline", "context deadline exceeded"), ("eof", "EOF")):
            with self.subTest(state):
                if cause is None:  # a stored service nobody set: its pods are not up
                    cause = 'no endpoints available for service "gate"'
                else:
                    self.server.control("PUT", "services/team-a/gate", {"state": state})
                self.assertEqual(self.client.json("POST", CONFIG_MAPS, config_map("a")),
                                 (500, self.refusal(cause)))
                # A dry run calls the webhook too (sideEffects None).
                self.assertEqual(self.client.json("POST", CONFIG_MAPS + "?dryRun=All",
                                                  config_map("a"))[0], 500)
        self.server.control("PUT", "services/team-a/gate", {"state": "ready"})
        self.assertEqual(self.client.json("POST", CONFIG_MAPS, config_map("a"))[0], 201)
        self.server.control("PUT", "services/team-a/gate", {"state": "eof"})
        # An update is admitted as well.
        self.assertEqual(self.client.json("PATCH", CONFIG_MAPS + "/a", {"data": {"k": "w"}})[0],
                         500)
        calls = self.server.control("GET", "webhooks")["calls"]
        self.assertEqual([c["result"] for c in calls],
                         ["missing"] + [s for s in ("no-endpoints", "refused", "deadline", "eof")
                                        for _ in (1, 2)] + ["ready", "eof"])
        with self.assertRaisesRegex(RuntimeError, "BadRequest"):
            self.server.control("PUT", "services/team-a/gate", {"state": "sleepy"})

    def test_what_a_webhook_does_not_take_is_stored(self):
        cases = {
            "Ignore policy": webhook_configuration(policy="Ignore"),
            "another resource": webhook_configuration(rules=[{
                "apiGroups": ["apps"], "apiVersions": ["*"], "operations": ["*"],
                "resources": ["deployments"]}]),
            "updates only": webhook_configuration(rules=[{
                "apiGroups": [""], "apiVersions": ["v1"], "operations": ["UPDATE"],
                "resources": ["*"]}]),
            "cluster scope only": webhook_configuration(rules=[{
                "apiGroups": ["*"], "apiVersions": ["*"], "operations": ["CREATE"],
                "resources": ["*"], "scope": "Cluster"}]),
            "object selector": webhook_configuration(objectSelector={
                "matchExpressions": [{"key": "gated", "operator": "Exists"}]}),
            "namespace selector": webhook_configuration(namespaceSelector={
                "matchLabels": {"kubernetes.io/metadata.name": "elsewhere"}}),
            "no rules": webhook_configuration(rules=[]),
        }
        for i, (what, configuration) in enumerate(cases.items()):
            with self.subTest(what):
                configuration["metadata"]["name"] = "gate-%d" % i
                self.assertEqual(self.client.json("POST", WEBHOOKS, configuration)[0], 201)
                self.assertEqual(self.client.json("POST", CONFIG_MAPS,
                                                  config_map("c%d" % i))[0], 201)
                self.assertEqual(self.client.call("DELETE", WEBHOOKS + "/gate-%d" % i)[0], 200)
        # The same object selector takes an object with the label.
        self.client.json("POST", WEBHOOKS, cases["object selector"])
        self.assertEqual(self.client.json("POST", CONFIG_MAPS, config_map(
            "labelled", {"gated": "yes"}))[0], 500)

    def test_mutating_webhooks_come_before_the_field_checks_validating_after(self):
        invalid = {"apiVersion": "v1", "kind": "ConfigMap", "metadata": {"name": "Not_Valid"}}
        self.client.json("POST", WEBHOOKS, webhook_configuration())
        code, body = self.client.json("POST", CONFIG_MAPS, invalid)
        self.assertEqual((code, body["reason"]), (422, "Invalid"))
        self.client.json("POST", MUTATING, webhook_configuration(name="m", path=MUTATING))
        self.assertEqual(self.client.json("POST", CONFIG_MAPS, invalid),
                         (500, self.refusal('service "gate" not found')))


CLIENTS = (lambda found: found[:1] + found[1:][-1:])(kubectl_clients.installed())
WEBHOOK_MANIFEST = """apiVersion: admissionregistration.k8s.io/v1
kind: ValidatingWebhookConfiguration
metadata: {name: gate}
webhooks:
- name: check.gate.local
  failurePolicy: Fail
  sideEffects: None
  admissionReviewVersions: [v1]
  clientConfig: {service: {namespace: team-a, name: gate, path: /check}}
  rules:
  - {apiGroups: [""], apiVersions: [v1], operations: [CREATE, UPDATE], resources: [configmaps]}
---
apiVersion: v1
kind: Service
metadata: {name: gate}
spec: {ports: [{port: 443}]}
---
apiVersion: v1
kind: ConfigMap
metadata: {name: settings}
data: {k: v}
"""


@unittest.skipIf(not CLIENTS, "no kubectl on PATH")
class KubectlTest(unittest.TestCase):
    """What kubectl makes of each fault: the lines the deploy program sees."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="fake-apiserver-test-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def apply(self, client, server, text):
        config = os.path.join(self.dir, "config")
        with open(config, "w") as f:
            f.write(server.kubeconfig)
        manifest = os.path.join(self.dir, "m.yaml")
        with open(manifest, "w") as f:
            f.write(text)
        return subprocess.run([client.path, "--kubeconfig", config, "-n", "team-a", "apply",
                               "-f", manifest], capture_output=True, text=True, timeout=120,
                              env=dict(os.environ, HOME=self.dir))

    def test_kubectl_reports_the_server_texts(self):
        manifest = os.path.join(self.dir, "m.yaml")
        cases = [
            ("leader-changed", 'Error from server: error when creating "%s": etcdserver: '
             "leader changed" % manifest),
            ("unavailable", 'Error from server (ServiceUnavailable): error when creating "%s": '
             "the server is currently unable to handle the request (post configmaps)" % manifest),
            ("webhook-no-endpoints", 'Error from server (InternalError): error when creating '
             '"%s": Internal error occurred: failed calling webhook "validate.webhook.local": '
             'failed to call webhook: Post "https://webhook.webhook-system.svc:443/validate?'
             'timeout=10s": no endpoints available for service "webhook"' % manifest),
        ]
        cases = [(error, re.escape(line)) for error, line in cases]
        # Words of the client's own network code, around its ports.
        cases.append(("reset", r'error: error when creating "%s": Post "https://127\.0\.0\.1:\d+/'
                      r'api/v1/namespaces/team-a/configmaps\?fieldManager=kubectl-client-side-'
                      r'apply&fieldValidation=Strict": read tcp 127\.0\.0\.1:\d+->127\.0\.0\.1:\d+: '
                      r'read: connection reset by peer' % re.escape(manifest)))
        for client in CLIENTS:
            for error, pattern in cases:
                with self.subTest(client=client.version, error=error), fake_apiserver.Launched(
                        TOKEN, namespaces=["team-a"], faults=[error]) as server:
                    r = self.apply(client, server, WEBHOOK_MANIFEST.split("---\n")[-1])
                    self.assertEqual((r.returncode, r.stdout), (1, ""), r.stderr)
                    self.assertRegex(r.stderr, "^%s\n\\Z" % pattern)

    def test_kubectl_waits_out_retry_after_by_itself(self):
        for client in CLIENTS[-1:]:
            with fake_apiserver.Launched(TOKEN, namespaces=["team-a"],
                                         faults=["too-many-requests:2"]) as server:
                r = self.apply(client, server, WEBHOOK_MANIFEST.split("---\n")[-1])
                self.assertEqual((r.returncode, r.stdout, r.stderr),
                                 (0, "configmap/settings created\n", ""))
                self.assertEqual([q["status"] for q in server.dump()["requests"]
                                  if q["method"] == "POST"], [429, 429, 201])

    def test_webhook_without_endpoints_refuses_until_its_pods_are_ready(self):
        for client in CLIENTS:
            with self.subTest(client=client.version), fake_apiserver.Launched(
                    TOKEN, namespaces=["team-a"]) as server:
                r = self.apply(client, server, WEBHOOK_MANIFEST)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertEqual(r.stdout, "validatingwebhookconfiguration.admissionregistration"
                                 ".k8s.io/gate created\nservice/gate created\n")
                self.assertEqual(r.stderr, 'Error from server (InternalError): error when '
                                 'creating "%s": %sno endpoints available for service "gate"\n'
                                 % (os.path.join(self.dir, "m.yaml"), FAILED))
                server.control("PUT", "services/team-a/gate", {"state": "ready"})
                r = self.apply(client, server, WEBHOOK_MANIFEST)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn("configmap/settings created\n", r.stdout)


if __name__ == "__main__":
    unittest.main()

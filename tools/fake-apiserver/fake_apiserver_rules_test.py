"""Tests of what the stand-in refuses on update (immutable fields), of the
admission policy kinds and of --server-version, with the oldest and the
newest installed kubectl where the texts reach the user through it."""

import copy
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fake_apiserver  # noqa: E402
import immutable  # noqa: E402
import kinds  # noqa: E402
import managed  # noqa: E402
from fake_apiserver_test import CLIENTS, TOKEN, Client, config_map, run_kubectl  # noqa: E402,E501

WORKLOADS = """\
apiVersion: apps/v1
kind: Deployment
metadata: {name: web}
spec:
  selector: {matchLabels: {app: %(app)s}}
  template:
    metadata: {labels: {app: %(app)s}}
    spec: {containers: [{name: web, image: "web:1"}]}
---
apiVersion: apps/v1
kind: DaemonSet
metadata: {name: agent}
spec:
  selector: {matchLabels: {app: %(app)s}}
  template:
    metadata: {labels: {app: %(app)s}}
    spec: {containers: [{name: agent, image: "agent:1"}]}
---
apiVersion: batch/v1
kind: Job
metadata: {name: migrate}
spec:
  template:
    spec: {restartPolicy: Never, containers: [{name: m, image: "tool:%(tag)s"}]}
---
apiVersion: apps/v1
kind: StatefulSet
metadata: {name: db}
spec:
  serviceName: %(service)s
  replicas: %(replicas)s
  persistentVolumeClaimRetentionPolicy: {whenDeleted: %(retain)s}
  selector: {matchLabels: {app: %(db)s}}
  template:
    metadata: {labels: {app: %(db)s}}
    spec: {containers: [{name: db, image: "db:%(tag)s"}]}
---
apiVersion: v1
kind: Service
metadata: {name: svc}
spec: {clusterIP: %(ip)s, ports: [{port: 80}]}
---
apiVersion: v1
kind: PersistentVolumeClaim
metadata: {name: data}
spec: {accessModes: [%(mode)s], resources: {requests: {storage: %(size)s}}}
"""
FIRST = dict(app="web", db="db", tag="1", service="db", replicas=1, retain="Retain",
             ip="10.0.0.10", mode="ReadWriteOnce", size="1Gi")
# What a real server lets change: the StatefulSet's replicas and claim
# retention (a field newer than v1.21, which kubectl must find in the
# schemas), a claim growing; a Job's template is not among them.
ALLOWED = dict(FIRST, replicas=3, retain="Delete", size="2Gi")
STATEFULSET_REFUSED = (
    'StatefulSet.apps "db" is invalid: spec: Forbidden: updates to statefulset spec for '
    "fields other than 'replicas', 'ordinals', 'template', 'updateStrategy', "
    "'persistentVolumeClaimRetentionPolicy' and 'minReadySeconds' are forbidden")
REFUSED = [
    'Deployment.apps "web" is invalid: spec.selector: Invalid value: v1.LabelSelector{'
    'MatchLabels:map[string]string{"app":"web2"}, MatchExpressions:[]v1.LabelSelector'
    'Requirement(nil)}: field is immutable',
    'DaemonSet.apps "agent" is invalid: spec.selector: Invalid value: v1.LabelSelector{'
    'MatchLabels:map[string]string{"app":"web2"}, MatchExpressions:[]v1.LabelSelector'
    'Requirement(nil)}: field is immutable',
    'Job.batch "migrate" is invalid: spec.template: Invalid value: core.PodTemplateSpec{...}: '
    'field is immutable',
    STATEFULSET_REFUSED,
    'Service "svc" is invalid: spec.clusterIPs[0]: Invalid value: []string{"10.0.0.11"}: '
    "may not change once set",
    'PersistentVolumeClaim "data" is invalid: spec: Forbidden: spec is immutable after '
    "creation except resources.requests for bound claims",
]
# Shaped as the Gateway API's standard install ships its upgrade guard.
POLICIES = """\
apiVersion: admissionregistration.k8s.io/v1
kind: ValidatingAdmissionPolicy
metadata:
  name: safe-upgrades.gateway.networking.k8s.io
  annotations: {gateway.networking.k8s.io/channel: standard}
spec:
  failurePolicy: Fail
  matchConstraints:
    resourceRules:
    - apiGroups: [apiextensions.k8s.io]
      apiVersions: [v1]
      operations: [CREATE, UPDATE]
      resources: [customresourcedefinitions]
  validations:
  - expression: "object.spec.group != 'gateway.networking.k8s.io'"
    message: Installing experimental CRDs on top of standard channel CRDs is prohibited.
    reason: Invalid
---
apiVersion: admissionregistration.k8s.io/v1
kind: ValidatingAdmissionPolicyBinding
metadata: {name: safe-upgrades.gateway.networking.k8s.io}
spec:
  policyName: safe-upgrades.gateway.networking.k8s.io
  validationActions: [Deny]
  matchResources:
    resourceRules:
    - apiGroups: [apiextensions.k8s.io]
      apiVersions: [v1]
      operations: [CREATE, UPDATE]
      resources: [customresourcedefinitions]
"""


class KubectlCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not CLIENTS:
            if os.environ.get("CI") == "true":
                raise AssertionError("no kubectl on PATH")
            raise unittest.SkipTest("no kubectl on PATH")

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="fake-apiserver-rules-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def kubectl(self, client, server, *args, text=None):
        return run_kubectl(self.dir, client, server, *args, text=text)


class ImmutableFieldsTest(KubectlCase):
    def test_each_immutable_field_is_refused_by_apply_both_ways(self):
        changed = dict(FIRST, app="web2", tag="2", service="db2", ip="10.0.0.11",
                       mode="ReadWriteMany")
        for client in CLIENTS:
            for side in ([], ["--server-side"]):
                with self.subTest(client=client.version, side=side), \
                        fake_apiserver.Launched(TOKEN, namespaces=["ns1"]) as server:
                    apply = ("apply", *side, "-f", "MANIFEST")
                    first = self.kubectl(client, server, *apply, text=WORKLOADS % FIRST)
                    self.assertEqual(first.returncode, 0, first.stderr)
                    versions = {o["name"]: o["object"]["metadata"]["resourceVersion"]
                                for o in server.dump()["objects"]}
                    run = self.kubectl(client, server, *apply, text=WORKLOADS % changed)
                    self.assertEqual(run.returncode, 1, run.stdout)
                    for text in REFUSED:
                        self.assertIn(text, run.stderr)
                    self.assertEqual(versions, {
                        o["name"]: o["object"]["metadata"]["resourceVersion"]
                        for o in server.dump()["objects"]})
                    allowed = self.kubectl(client, server, *apply, text=WORKLOADS % ALLOWED)
                    self.assertEqual((allowed.returncode, allowed.stderr), (0, ""))
                    # A StatefulSet's selector is refused with the Forbidden text alone.
                    selector = self.kubectl(client, server, *apply,
                                            text=WORKLOADS % dict(ALLOWED, db="db2"))
                    [refused] = [l for l in selector.stderr.splitlines() if "invalid" in l]
                    self.assertTrue(refused.endswith(STATEFULSET_REFUSED.split(" is invalid")[1]),
                                    refused)
                    shrunk = self.kubectl(client, server, *apply,
                                          text=WORKLOADS % dict(ALLOWED, size="1Gi"))
                    self.assertIn('PersistentVolumeClaim "data" is invalid: '
                                  "spec.resources.requests.storage: Forbidden: field can not "
                                  "be less than previous value", shrunk.stderr)

    def test_every_patch_type_is_held_to_the_selector(self):
        patches = [("merge", {"spec": {"selector": {"matchLabels": {"app": "x"}}}}),
                   ("strategic", {"spec": {"selector": {"matchLabels": {"app": "x"}}}}),
                   ("json", [{"op": "replace", "path": "/spec/selector/matchLabels/app",
                              "value": "x"}])]
        client = CLIENTS[-1]
        with fake_apiserver.Launched(TOKEN, namespaces=["ns1"]) as server:
            self.kubectl(client, server, "apply", "-f", "MANIFEST", text=WORKLOADS % FIRST)
            for kind, patch in patches:
                with self.subTest(patch=kind):
                    run = self.kubectl(client, server, "patch", "deployment", "web", "--type",
                                       kind, "-p", json.dumps(patch))
                    self.assertEqual(run.stderr.strip(), 'The Deployment "web" is invalid: '
                                     "spec.selector: Invalid value: v1.LabelSelector{MatchLabels:"
                                     'map[string]string{"app":"x"}, MatchExpressions:[]v1.'
                                     "LabelSelectorRequirement(nil)}: field is immutable")


class SchemaTableTest(KubectlCase):
    def test_the_table_is_what_the_generator_writes(self):
        here = os.path.dirname(os.path.abspath(__file__))
        run = subprocess.run([sys.executable, os.path.join(here, "gen_schemas.py"),
                              os.path.realpath(CLIENTS[-1].path)],
                             capture_output=True, text=True, timeout=120)
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(os.path.join(here, "schema_table.json")) as f:
            self.assertEqual(run.stdout, f.read())


class UnchangedApplyTest(unittest.TestCase):
    def test_an_apply_that_changes_nothing_keeps_its_entry_and_time(self):
        # A manifest may carry creationTimestamp: null, which the server keeps
        # its own value of; applying it again changes nothing.
        kind = kinds.find("admissionregistration.k8s.io", "ValidatingWebhookConfiguration")
        config = {"apiVersion": kind.group_version, "kind": kind.kind,
                  "metadata": {"name": "guard", "creationTimestamp": None},
                  "webhooks": [{"name": "guard.example.com", "sideEffects": "None",
                                "admissionReviewVersions": ["v1"],
                                "clientConfig": {"url": "https://guard.example.com"}}]}
        stored = managed.apply(kind, None, copy.deepcopy(config), "kubectl", False)
        stored["metadata"].update(creationTimestamp="2026-01-01T00:00:00Z", uid="u1")
        for entry in stored["metadata"]["managedFields"]:
            entry["time"] = "2026-01-01T00:00:00Z"
        again = managed.apply(kind, copy.deepcopy(stored), copy.deepcopy(config), "kubectl",
                              False)
        self.assertEqual(again["metadata"]["managedFields"],
                         stored["metadata"]["managedFields"])


class SelectorTextTest(unittest.TestCase):
    def test_selectors_print_as_go_prints_them(self):
        cases = [
            (None, "null"),
            ({}, "v1.LabelSelector{MatchLabels:map[string]string(nil), "
                 "MatchExpressions:[]v1.LabelSelectorRequirement(nil)}"),
            ({"matchLabels": {"b": "2", "a": "1"},
              "matchExpressions": [{"key": "k", "operator": "In", "values": ["x", "y"]},
                                   {"key": "e", "operator": "Exists"}]},
             'v1.LabelSelector{MatchLabels:map[string]string{"a":"1", "b":"2"}, '
             'MatchExpressions:[]v1.LabelSelectorRequirement{v1.LabelSelectorRequirement{'
             'Key:"k", Operator:"In", Values:[]string{"x", "y"}}, v1.LabelSelectorRequirement{'
             'Key:"e", Operator:"Exists", Values:[]string(nil)}}}'),
        ]
        for selector, text in cases:
            self.assertEqual(immutable.go_selector(selector), text)


class ReleasesTest(KubectlCase):
    def test_policies_are_stored_and_listed_from_1_30(self):
        for client in CLIENTS:
            for release, served in (("1.29", False), ("1.30", True), (None, True)):
                with self.subTest(client=client.version, release=release), \
                        fake_apiserver.Launched(TOKEN, namespaces=["ns1"],
                                                server_version=release) as server:
                    run = self.kubectl(client, server, "apply", "-f", "MANIFEST",
                                       text=POLICIES)
                    if not served:
                        self.assertEqual(run.returncode, 1)
                        self.assertIn('no matches for kind "ValidatingAdmissionPolicy" in '
                                      'version "admissionregistration.k8s.io/v1"', run.stderr)
                        continue
                    self.assertEqual(run.stdout.splitlines(), [
                        "validatingadmissionpolicy.admissionregistration.k8s.io/"
                        "safe-upgrades.gateway.networking.k8s.io created",
                        "validatingadmissionpolicybinding.admissionregistration.k8s.io/"
                        "safe-upgrades.gateway.networking.k8s.io created"], run.stderr)
                    again = self.kubectl(client, server, "apply", "-f", "MANIFEST")
                    self.assertEqual([l.rsplit(" ", 1)[1] for l in again.stdout.splitlines()],
                                     ["unchanged", "unchanged"], again.stderr)
                    listed = self.kubectl(client, server, "get", "-o", "name",
                                          "validatingadmissionpolicies,"
                                          "validatingadmissionpolicybindings")
                    self.assertEqual(listed.stdout.split(), [
                        "validatingadmissionpolicy.admissionregistration.k8s.io/"
                        "safe-upgrades.gateway.networking.k8s.io",
                        "validatingadmissionpolicybinding.admissionregistration.k8s.io/"
                        "safe-upgrades.gateway.networking.k8s.io"], listed.stderr)

    def test_version_discovery_and_texts_follow_the_release(self):
        big = config_map("big")
        big["metadata"]["annotations"] = {"a": "x" * 262144}
        client = CLIENTS[-1]
        for release, minor, wording in (("1.27", "27", "must have at most"),
                                        ("1.31", "31", "must have at most"),
                                        ("1.32", "32", "may not be more than"),
                                        (None, "33", "may not be more than")):
            with self.subTest(release=release), \
                    fake_apiserver.Launched(TOKEN, namespaces=["team-a"],
                                            server_version=release) as server:
                run = self.kubectl(client, server, "version", "-o", "json")
                reported = json.loads(run.stdout)["serverVersion"]
                self.assertEqual((reported["minor"], reported["gitVersion"]),
                                 (minor, "v1.%s.0-local" % minor))
                http = Client(server)
                groups = http.call("GET", "/apis/admissionregistration.k8s.io/v1")[1]
                self.assertEqual("validatingadmissionpolicies" in [
                    r["name"] for r in groups["resources"]], int(minor) >= 30)
                code, answer = http.call("POST", "/api/v1/namespaces/team-a/configmaps", big)
                self.assertEqual((code, answer["details"]["causes"][0]["message"]),
                                 (422, "Too long: %s 262144 bytes" % wording))

    def test_a_release_out_of_range_is_refused(self):
        for release in ("1.26", "1.34", "2.0", "v1.30"):
            with self.subTest(release=release):
                run = subprocess.run([sys.executable, fake_apiserver.__file__, "--token", "t",
                                      "--server-version", release, "--lifetime", "0"],
                                     capture_output=True, text=True, timeout=60)
                self.assertEqual(run.returncode, 2)
                self.assertIn("argument --server-version: invalid release value", run.stderr)


if __name__ == "__main__":
    unittest.main()

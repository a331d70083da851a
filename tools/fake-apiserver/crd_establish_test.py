"""Definitions that are Established a while after they are made, or never:
what the stand-in reports and serves meanwhile, and what kubectl makes of it."""

import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fake_apiserver  # noqa: E402
from fake_apiserver_test import CLIENTS, TOKEN, Client  # noqa: E402

CRD = """apiVersion: apiextensions.k8s.io/v1
kind: CustomResourceDefinition
metadata:
  name: widgets.example.com
spec:
  group: example.com
  scope: Namespaced
  names: {plural: widgets, kind: Widget}
  versions:
  - name: v1
    served: true
    storage: true
    schema:
      openAPIV3Schema: {type: object, x-kubernetes-preserve-unknown-fields: true}
"""
WIDGET = "apiVersion: example.com/v1\nkind: Widget\nmetadata: {name: w}\n"
NO_MATCH = 'no matches for kind "Widget" in version "example.com/v1"'


@unittest.skipUnless(CLIENTS, "no kubectl client installed")
class EstablishTest(unittest.TestCase):
    def kubectl(self, client, server, *args, text=None):
        with tempfile.TemporaryDirectory() as home:
            config = os.path.join(home, "config")
            with open(config, "w") as f:
                f.write(server.kubeconfig)
            manifest = os.path.join(home, "m.yaml")
            with open(manifest, "w") as f:
                f.write(text or "")
            args = [manifest if a == "MANIFEST" else a for a in args]
            return subprocess.run([client.path, "--kubeconfig", config, "-n", "ns1", *args],
                                  capture_output=True, text=True, timeout=120,
                                  env=dict(os.environ, HOME=home))

    def conditions(self, server):
        code, crd = Client(server).call(
            "GET", "/apis/apiextensions.k8s.io/v1/customresourcedefinitions/widgets.example.com")
        self.assertEqual(code, 200, crd)
        return {c["type"]: (c["status"], c["reason"]) for c in crd["status"]["conditions"]}

    def test_kinds_are_served_once_established(self):
        for client in CLIENTS:
            with self.subTest(client=client.version), fake_apiserver.Launched(
                    TOKEN, namespaces=["ns1"], establish=0.5) as server:
                # One apply of both: kubectl maps the kinds before it creates any.
                both = self.kubectl(client, server, "apply", "-f", "MANIFEST",
                                    text=CRD + "---\n" + WIDGET)
                self.assertEqual(both.returncode, 1, both.stderr)
                self.assertIn(NO_MATCH, both.stderr)
                self.assertIn("ensure CRDs are installed first", both.stderr)  # 1.27.16 too
                wait = self.kubectl(client, server, "wait", "--for=condition=Established",
                                    "--timeout=60s", "-f", "MANIFEST", text=CRD)
                self.assertEqual((wait.returncode, wait.stdout.strip()), (
                    0, "customresourcedefinition.apiextensions.k8s.io/widgets.example.com "
                    "condition met"), wait.stderr)
                self.assertEqual(self.conditions(server), {
                    "NamesAccepted": ("True", "NoConflicts"),
                    "Established": ("True", "InitialNamesAccepted")})
                made = self.kubectl(client, server, "apply", "-f", "MANIFEST", text=WIDGET)
                self.assertEqual((made.returncode, made.stdout.strip()),
                                 (0, "widget.example.com/w created"), made.stderr)

    def test_never_established_definition_serves_nothing(self):
        for client in CLIENTS:
            with self.subTest(client=client.version), fake_apiserver.Launched(
                    TOKEN, namespaces=["ns1"], establish="never") as server:
                made = self.kubectl(client, server, "apply", "-f", "MANIFEST", text=CRD)
                self.assertEqual(made.returncode, 0, made.stderr)
                self.assertEqual(self.conditions(server), {
                    "NamesAccepted": ("True", "NoConflicts"),
                    "Established": ("False", "Installing")})
                widget = self.kubectl(client, server, "apply", "-f", "MANIFEST", text=WIDGET)
                self.assertEqual(widget.returncode, 1, widget.stderr)
                self.assertIn(NO_MATCH, widget.stderr)
                self.assertEqual(Client(server).call(
                    "GET", "/apis/example.com/v1/namespaces/ns1/widgets")[0], 404)
                wait = self.kubectl(client, server, "wait", "--for=condition=Established",
                                    "--timeout=1s", "-f", "MANIFEST", text=CRD)
                self.assertEqual(wait.returncode, 1)
                self.assertIn("error: timed out waiting for the condition on "
                              "customresourcedefinitions/widgets.example.com", wait.stderr)


if __name__ == "__main__":
    unittest.main()

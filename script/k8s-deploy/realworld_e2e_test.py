"""Real install manifests, written by other projects, deployed through the
program with a real kubectl to the stand-in API server, checking what the
server stored.

The manifests are read from ../shared/realworld beside the repository (see
SOURCES.md there) and never changed: each test deploys a copy with
placeholders put in for the image tags and replica counts. CTest runs this
suite with the oldest and the newest installed client (KUBECTL_CLIENT)."""

import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

from testing import kubectl_clients
from testing.sandbox import SandboxTestCase, cannot_run, info, log_pattern

HERE = os.path.dirname(os.path.abspath(__file__))
REPOSITORY = os.path.dirname(os.path.dirname(HERE))
REALWORLD = os.path.join(REPOSITORY, "..", "shared", "realworld")
sys.path.insert(0, os.path.join(REPOSITORY, "tools", "fake-apiserver"))
import fake_apiserver  # noqa: E402

TOKEN = "realworld-token-51c2"
CLIENT = kubectl_clients.chosen()
ANY = rb"(?s:.*?)"
CLUSTER_WIDE = {"CustomResourceDefinition", "ClusterRole", "ClusterRoleBinding", "Namespace"}
# A tag image lines carry (not one pinned by digest), and a workload's own count.
IMAGE_TAG = re.compile(r"^(\s*(?:- )?image: [^\s@]+):([\w][\w.-]*)(?=\s*(?:#.*)?$)", re.M)
REPLICAS = re.compile(r"^(  replicas: )\d+$", re.M)
TOO_LONG = (b'The CustomResourceDefinition "applicationsets.argoproj.io" is invalid: '
            b"metadata.annotations: Too long: may not be more than 262144 bytes")


def with_placeholders(text):
    """The manifest with ${TAG} for every image tag and ${REPLICAS} for every
    workload's replica count."""
    return REPLICAS.sub(r"\g<1>${REPLICAS}", IMAGE_TAG.sub(r"\1:${TAG}", text))


def documents(text):
    """[(kind, name)] of the manifest's documents, from their top-level lines."""
    found = []
    for doc in re.split(r"^---\s*$", text, flags=re.M):
        kind = re.search(r"^kind: (\S+)$", doc, re.M)
        if not kind:
            continue
        name, in_meta = None, False
        for line in doc.splitlines():
            if line == "metadata:":
                in_meta = True
            elif in_meta and line.startswith("  name: ") and name is None:
                name = line.split(": ", 1)[1].strip().strip("'\"")
            elif in_meta and line and not line.startswith(" "):
                in_meta = False
        found.append((kind.group(1), name))
    return found


# Every manifest, with the namespace the program deploys it into.
MANIFESTS = [("guestbook-all-in-one.yaml", "guestbook"), ("microservices-demo.yaml", "boutique"),
             ("argo-cd-install.yaml", "argocd"), ("metallb-native.yaml", "metallb-system"),
             ("knative-serving-core.yaml", "knative-serving")]
# What client-side apply reports "configured" on an unchanged redeploy with
# a real server too, the server storing nothing new: kubectl always puts a
# field with the "replace" patch strategy (a PodDisruptionBudget's selector)
# into its patch, and a `creationTimestamp: null` in the manifest asks to
# clear a field the server keeps.
CONFIGURED_AGAIN = {
    "knative-serving-core.yaml": {"poddisruptionbudget.policy/activator-pdb",
                                  "poddisruptionbudget.policy/webhook-pdb"},
    "metallb-native.yaml": {"validatingwebhookconfiguration.admissionregistration.k8s.io/"
                            "metallb-webhook-configuration"},
}
# A warning kubectl prints into the user's log, such as one about a field
# the server's schema lacks ("Warning:" from the server is another matter).
WARNING = re.compile(rb"(?m)^.*warning: .*$")


def containers(obj):
    spec = (obj.get("spec") or {}).get("template", {}).get("spec", {})
    return spec.get("initContainers", []) + spec.get("containers", [])


class RealManifestTest(SandboxTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if CLIENT is None:
            cannot_run("no kubectl on PATH")
        if not os.path.isdir(REALWORLD):
            cannot_run("no real manifests at %s" % REALWORLD)

    def setUp(self):
        super().setUp()
        self.box.use_kubectl(CLIENT.path)

    def start_server(self, namespace):
        # Definitions Established at once: these runs apply one file whole,
        # and a rerun must find its kinds served.
        server = fake_apiserver.Launched(TOKEN, lifetime=300, namespaces=[namespace],
                                         establish=0)
        self.addCleanup(server.close)
        return server

    def deploy(self, server, name, namespace, tag, replicas="2"):
        with open(os.path.join(REALWORLD, name)) as f:
            text = with_placeholders(f.read())
        with open(os.path.join(self.box.work_dir, "deploy.yaml"), "w") as f:
            f.write(text)
        self.box.write_param({
            "authInfo": json.dumps({"config": server.kubeconfig}), "namespace": namespace,
            "yamlPath": "deploy.yaml", "env": [
                {"key": "TAG", "type": "env", "value": tag},
                {"key": "REPLICAS", "type": "env", "value": replicas}]})
        return text, self.box.run(timeout=240)

    def versions(self, server):
        return {(o["kind"], o["namespace"], o["name"]): o["object"]["metadata"]["resourceVersion"]
                for o in server.dump()["objects"]}

    def test_every_manifest_redeploys_unchanged_without_warnings(self):
        for name, namespace in MANIFESTS:
            with self.subTest(manifest=name):
                server = self.start_server(namespace)
                # One definition is too big for client-side apply: the rest
                # goes in and fails the run each time.
                too_big = 1 if name == "argo-cd-install.yaml" else 0
                runs = [self.deploy(server, name, namespace, "v1.0.0")[1]]
                if runs[0].status != 0 and not too_big:  # a resource before its definition
                    runs.append(self.deploy(server, name, namespace, "v1.0.0")[1])
                self.assertEqual(runs[-1].status, 2 if too_big else 0, runs[-1].stderr)
                before = self.versions(server)
                text, again = self.deploy(server, name, namespace, "v1.0.0")
                runs.append(again)
                self.assertEqual(again.status, 2 if too_big else 0, again.stderr)
                lines = [l for l in again.stdout.decode().splitlines()
                         if re.fullmatch(r"\S+/\S+ \w+", l)]
                self.assertEqual(len(lines), len(documents(text)) - too_big)
                self.assertEqual({l.split()[0] for l in lines if not l.endswith(
                    " unchanged")}, CONFIGURED_AGAIN.get(name, set()))
                self.assertEqual(self.versions(server), before)
                for run in runs:
                    self.assertEqual(WARNING.findall(run.stdout + run.stderr), [])
                config = os.path.join(self.box.work_dir, "config")
                with open(config, "w") as f:
                    f.write(server.kubeconfig)
                for attempt in ("first", "again"):
                    before = self.versions(server)
                    ssa = subprocess.run(
                        [CLIENT.path, "--kubeconfig", config, "-n", namespace, "apply",
                         "--server-side", "--force-conflicts", "-f",
                         os.path.join(self.box.work_dir, "deploy.yaml")],
                        capture_output=True, timeout=240,
                        env=dict(os.environ, HOME=self.box.work_dir))
                    self.assertEqual(ssa.returncode, 0, ssa.stderr)
                    self.assertEqual(WARNING.findall(ssa.stdout + ssa.stderr), [])
                self.assertEqual(self.versions(server), before)

    def stored(self, server):
        return {(o["kind"], o["namespace"], o["name"]): o["object"]
                for o in server.dump()["objects"]}

    def check_stored(self, server, text, namespace, tag, left_out=()):
        stored = self.stored(server)
        want = {(kind, "" if kind in CLUSTER_WIDE else namespace, name)
                for kind, name in documents(text)} - set(left_out)
        self.assertEqual(set(stored), want)
        for (kind, _, name), obj in stored.items():
            with self.subTest(kind=kind, name=name):
                for c in containers(obj):
                    if "@" not in c["image"]:
                        self.assertTrue(c["image"].endswith(":" + tag), c["image"])
                if kind == "Deployment":  # the stand-in controller has seen it
                    self.assertEqual(obj["status"]["availableReplicas"], obj["spec"]["replicas"])
        counts = [o["spec"].get("replicas") for (kind, _, _), o in stored.items()
                  if kind in ("Deployment", "StatefulSet")]
        self.assertEqual(counts.count(2), text.count("replicas: ${REPLICAS}"))
        return stored

    def test_examples_deploy_then_update(self):
        cases = [("guestbook-all-in-one.yaml", "guestbook"),
                 ("microservices-demo.yaml", "boutique")]
        for name, namespace in cases:
            with self.subTest(manifest=name):
                server = self.start_server(namespace)
                text, first = self.deploy(server, name, namespace, "v9.1.0")
                self.assertEqual(first.status, 0, first.stderr)
                self.assertEqual(first.stdout.decode().count(" created\n"),
                                 len(documents(text)))
                stored = self.check_stored(server, text, namespace, "v9.1.0")
                for obj in stored.values():
                    self.assertEqual([m["manager"] for m in obj["metadata"]["managedFields"]],
                                     ["kubectl-client-side-apply"])

                _, second = self.deploy(server, name, namespace, "v9.2.0")
                self.assertEqual(second.status, 0, second.stderr)
                stored = self.check_stored(server, text, namespace, "v9.2.0")
                for (kind, _, _), obj in stored.items():
                    self.assertEqual(obj["metadata"]["generation"],
                                     2 if kind == "Deployment" else 1, kind)
                # A shell variable in a container's script is not a placeholder.
                if "${FRONTEND_ADDR}" in text:
                    self.assertIn("${FRONTEND_ADDR}", json.dumps(list(stored.values())))

    def test_definitions_too_big_for_client_side_apply(self):
        server = self.start_server("argocd")
        text, run = self.deploy(server, "argo-cd-install.yaml", "argocd", "v3.0.0")
        self.assertEqual(run.status, 2, run.stderr)
        self.assertLog(run.stderr, log_pattern(
            ANY, info("kubectl --kubeconfig /root/task/config -n 'argocd' apply -f "
                      "'deploy.yaml'"), ANY, fatal=("k8s apply failed!", "exit status 1")))
        self.assertIn(TOO_LONG, run.stderr)
        big = ("CustomResourceDefinition", "", "applicationsets.argoproj.io")
        self.check_stored(server, text, "argocd", "v3.0.0", left_out=[big])

        # What the project's own install instructions run, straight at the server.
        with tempfile.TemporaryDirectory() as home:
            config = os.path.join(home, "config")
            with open(config, "w") as f:
                f.write(server.kubeconfig)

            def kubectl(*args):
                return subprocess.run([CLIENT.path, "--kubeconfig", config, *args],
                                      capture_output=True, text=True, timeout=240,
                                      env=dict(os.environ, HOME=home))
            manifest = os.path.join(self.box.work_dir, "deploy.yaml")
            for attempt in ("first", "again"):
                with self.subTest(apply=attempt):
                    ssa = kubectl("-n", "argocd", "apply", "--server-side", "--force-conflicts",
                                  "-f", manifest)
                    self.assertEqual(ssa.returncode, 0, ssa.stderr)
                    self.assertEqual(ssa.stdout.count(" serverside-applied\n"),
                                     len(documents(text)))
            listed = kubectl("get", "applicationsets.argoproj.io", "-A")
            self.assertEqual((listed.returncode, listed.stderr.strip()),
                             (0, "No resources found"))
        stored = self.check_stored(server, text, "argocd", "v3.0.0")
        managers = {m["manager"] for m in stored[big]["metadata"]["managedFields"]}
        self.assertEqual(managers, {"kubectl"})
        self.assertNotIn("annotations", stored[big]["metadata"])
        for obj in stored.values():  # nothing changed by applying the same text again
            self.assertEqual(obj["metadata"]["generation"], 1)


if __name__ == "__main__":
    unittest.main()

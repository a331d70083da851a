"""deployOptions.retries with a real kubectl against the stand-in API server
in passing trouble (its faults and webhooks): what is tried again, what is
not, what the user sees, and how a run under retries ends.

CTest runs this module with the oldest and with the newest installed client
(KUBECTL_CLIENT names it). The back-offs are the program's own (2 s, then
4 s): the real binary has no clock seam, so the suite waits them out."""

import json
import os
import shutil
import signal
import subprocess
import tempfile
import unittest

from kubectl_e2e_test import ANY, APPLIED, APPLY_FAILED, PARAM_READ, TOKEN, fake_apiserver
from options_kubectl_e2e_test import OptionsCase, apply_line, get_line
from testing.sandbox import info, log_pattern, raw

CONFIG_MAP = """apiVersion: v1
kind: ConfigMap
metadata:
  name: settings
data:
  greeting: hello
"""
# A serving platform's install: its webhook (failurePolicy Fail) takes the
# ConfigMaps that follow, before its pods are up.
WEBHOOK_INSTALL = """apiVersion: admissionregistration.k8s.io/v1
kind: ValidatingWebhookConfiguration
metadata:
  name: config.webhook.serving.example.dev
webhooks:
- name: config.webhook.serving.example.dev
  failurePolicy: Fail
  sideEffects: None
  admissionReviewVersions: [v1]
  clientConfig:
    service: {namespace: shop, name: webhook}
  rules:
  - {apiGroups: [""], apiVersions: [v1], operations: [CREATE, UPDATE], resources: [configmaps]}
---
apiVersion: v1
kind: Service
metadata:
  name: webhook
spec:
  ports: [{port: 443}]
---
""" + CONFIG_MAP
NO_ENDPOINTS = ('Error from server (InternalError): error when creating "deploy.yaml": Internal '
                'error occurred: failed calling webhook "config.webhook.serving.example.dev": '
                'failed to call webhook: Post "https://webhook.shop.svc:443/?timeout=10s": no '
                'endpoints available for service "webhook"')


def retrying(step, attempt, attempts, line):
    return info("retrying %s in %ds (attempt %d of %d): %s" % (
        step, 2 ** (attempt - 1), attempt, attempts, line))


class RetriesCase(OptionsCase):
    def start_server(self, namespaces=("shop",), faults=()):
        server = fake_apiserver.Launched(TOKEN, lifetime=240, namespaces=namespaces,
                                         faults=faults)
        self.addCleanup(server.close)
        self.addCleanup(self.assert_client_talked, server)
        return server

    def kubectl_alone(self, server, *args, stdin=None):
        """kubectl's standard error, run by hand as the program runs it."""
        home = tempfile.mkdtemp(prefix="kubectl-home-")
        self.addCleanup(shutil.rmtree, home, True)
        config = os.path.join(home, "config")
        with open(config, "w") as f:
            f.write(server.kubeconfig)
        # By the name the program runs it under, which its User-Agent shows.
        kubectl = os.path.join(self.box.bin_dir, "kubectl")
        r = subprocess.run([kubectl, "--kubeconfig", config, "-n", "shop", *args],
                           cwd=self.box.work_dir, capture_output=True, timeout=120,
                           env={"PATH": "/usr/bin:/bin", "HOME": home}, input=stdin)
        return r.stderr

    def posts(self, server):
        return [q["status"] for q in server.dump()["requests"] if q["method"] == "POST"]

    def param(self, server, options):
        self.box.write_param({"authInfo": json.dumps({"config": server.kubeconfig}),
                              "namespace": "shop", "yamlPath": "deploy.yaml",
                              "deployOptions": options})

    def left_in_sandbox(self):
        """The processes still working in the sandbox's directory."""
        left = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                if os.readlink("/proc/%s/cwd" % pid) == self.box.work_dir:
                    left.append(pid)
            except OSError:
                pass
        return left


class RetriesTest(RetriesCase):
    def test_transient_errors_are_tried_again_and_kubectl_bytes_pass_unchanged(self):
        self.write_manifest(CONFIG_MAP)
        alone = self.start_server(faults=["leader-changed:2"])
        by_hand = [self.kubectl_alone(alone, "apply", "-f", "deploy.yaml") for _ in range(3)]
        self.assertEqual(by_hand[2], b"")
        [first] = by_hand[0].decode().splitlines()
        self.assertEqual(first, 'Error from server: error when creating "deploy.yaml": '
                         "etcdserver: leader changed")

        server = self.start_server(faults=["leader-changed:2"])
        r = self.deploy(server, "shop", {"retries": 3})
        self.assertEqual(r.status, 0, r.stderr)
        self.assertLog(r.stderr, log_pattern(
            PARAM_READ, info("deploy options: retries=3"), info(apply_line("shop")),
            raw(by_hand[0]), retrying("k8s apply", 2, 4, first),
            raw(by_hand[1]), retrying("k8s apply", 3, 4, first), APPLIED))
        self.assertEqual(r.stdout, b"configmap/settings created\n")
        self.assertEqual(self.posts(server), [500, 500, 201])

    def test_invalid_objects_are_not_tried_again_and_long_output_passes_whole(self):
        # Each refusal is some 400 bytes: the whole is more than the 64 KiB
        # the program keeps to match, and than a pipe holds.
        names = ["Bad_Name_%03d_%s" % (i, "x" * 200) for i in range(200)]
        text = "".join(CONFIG_MAP.replace("settings", n) + "---\n" for n in names)
        self.write_manifest(text)
        # The dry run reads the checked text as its standard input.
        by_hand = self.kubectl_alone(self.start_server(), "apply", "--dry-run=server", "-f", "-",
                                     stdin=text.encode())
        self.assertGreater(len(by_hand), 80000)
        self.assertIn(b" is invalid: metadata.name: Invalid value", by_hand)

        server = self.start_server()
        r = self.deploy(server, "shop", {"retries": 3, "dryRunFirst": True})
        self.assertEqual(r.status, 2, r.stderr)
        self.assertLog(r.stderr, log_pattern(
            PARAM_READ, info("deploy options: dryRunFirst=true retries=3"),
            info(apply_line("shop", " --dry-run=server", "-")), raw(by_hand),
            fatal=("k8s apply dry run failed!", "exit status 1")))
        self.assertEqual(self.posts(server), [422] * len(names))

    def test_dry_run_and_rollout_listing_are_tried_again(self):
        self.write_manifest(CONFIG_MAP)
        server = self.start_server()
        # The first write (the dry run's) and the listing's read, which comes
        # after the reads of the object by the two dry runs and the apply.
        server.control("PUT", "faults", [
            {"error": "request-timed-out"},
            {"error": "unavailable", "methods": ["GET"], "kind": "ConfigMap", "skip": 3}])
        r = self.deploy(server, "shop", {"retries": 1, "dryRunFirst": True,
                                         "rolloutTimeout": 60})
        self.assertEqual(r.status, 0, r.stderr)
        timed_out = 'Error from server: error when creating "STDIN": etcdserver: request ' \
                    "timed out"
        unavailable = ('Error from server (ServiceUnavailable): the server is currently unable '
                       'to handle the request (get configmaps settings)')
        self.assertLog(r.stderr, log_pattern(
            PARAM_READ, info("deploy options: dryRunFirst=true rolloutTimeout=60s retries=1"),
            info(apply_line("shop", " --dry-run=server", "-")), raw(timed_out + "\n"),
            retrying("k8s apply dry run", 2, 2, timed_out), info(apply_line("shop", "", "-")),
            APPLIED,
            info(get_line("shop")), raw(unavailable + "\n"),
            retrying("k8s rollout", 2, 2, unavailable), info("k8s rollout successed!")))

    def test_a_spent_budget_ends_with_the_steps_fatal_line(self):
        self.write_manifest(CONFIG_MAP)
        server = self.start_server(faults=["leader-changed:-1"])
        r = self.deploy(server, "shop", {"retries": 1})
        self.assertEqual(r.status, 2, r.stderr)
        line = 'Error from server: error when creating "deploy.yaml": etcdserver: leader changed'
        self.assertLog(r.stderr, log_pattern(
            PARAM_READ, info("deploy options: retries=1"), info(apply_line("shop")),
            raw(line + "\n"), retrying("k8s apply", 2, 2, line), raw(line + "\n"),
            fatal=APPLY_FAILED))
        self.assertEqual(self.posts(server), [500, 500])
        # With 0 the run is the base one: one try, no options line.
        r = self.deploy(server, "shop", {"retries": 0})
        self.assertLog(r.stderr, log_pattern(PARAM_READ, info(apply_line("shop")),
                                             raw(line + "\n"), fatal=APPLY_FAILED))
        self.assertEqual(self.posts(server), [500] * 3)

    def read_until_retry(self, program):
        """The program's standard error up to the end of its first retry line."""
        seen = b""
        while b"retrying " not in seen or not seen.endswith(b"\x1b[0m"):
            chunk = os.read(program.stderr.fileno(), 65536)
            self.assertNotEqual(chunk, b"", seen)
            seen += chunk
        return seen

    def test_webhook_without_endpoints_passes_once_its_pods_are_ready(self):
        self.write_manifest(WEBHOOK_INSTALL)
        server = self.start_server()
        r = self.deploy(server, "shop", None)
        self.assertEqual(r.status, 2, r.stderr)
        self.assertLog(r.stderr, log_pattern(PARAM_READ, info(apply_line("shop")),
                                             raw(NO_ENDPOINTS + "\n"), fatal=APPLY_FAILED))

        server = self.start_server()
        self.param(server, {"retries": 3})
        program = self.box.start()
        self.addCleanup(lambda: program.poll() is None and program.kill())
        seen = self.read_until_retry(program)
        # The hand-shake: the program is in its back-off; now the pods are up.
        server.control("PUT", "services/shop/webhook", {"state": "ready"})
        out, rest = program.communicate(timeout=120)
        self.assertEqual(program.returncode, 0, seen + rest)
        # Had the flip come after the second try, a third one would follow.
        retry = retrying("k8s apply", 2, 4, NO_ENDPOINTS)
        self.assertLog(seen + rest, log_pattern(
            PARAM_READ, info("deploy options: retries=3"), info(apply_line("shop")),
            raw(NO_ENDPOINTS + "\n"), retry,
            b"(?:" + raw(NO_ENDPOINTS + "\n") + ANY + b")?", APPLIED))
        self.assertIn(b"configmap/settings created\n", out)
        self.assertIn(("ConfigMap", "shop", "settings"), self.stored(server))

    def test_sigterm_during_a_backoff_ends_the_run_at_once(self):
        self.write_manifest(CONFIG_MAP)
        server = self.start_server(faults=["leader-changed:-1"])
        self.param(server, {"retries": 10})
        program = self.box.start()
        self.addCleanup(lambda: program.poll() is None and program.kill())
        seen = self.read_until_retry(program)
        program.send_signal(signal.SIGTERM)
        _, rest = program.communicate(timeout=30)
        # As during a command: the program ends by the signal, and there is
        # no child to take along.
        self.assertEqual(program.returncode, -signal.SIGTERM, seen + rest)
        line = 'Error from server: error when creating "deploy.yaml": etcdserver: leader changed'
        self.assertLog(seen + rest, log_pattern(
            PARAM_READ, info("deploy options: retries=10"), info(apply_line("shop")),
            raw(line + "\n"), retrying("k8s apply", 2, 11, line)))
        self.assertEqual(self.posts(server), [500])
        self.assertEqual(self.left_in_sandbox(), [])


class StreamsTest(RetriesCase):
    """Which standard error kubectl gets, seen by a stand-in kubectl: the
    program's own without retries, a pipe of the program's with them."""

    KUBECTL = """#!/bin/sh
pid=$$
while [ "$pid" -gt 1 ] && [ "$(cat /proc/$pid/comm)" != k8s-deploy ]; do
  pid=$(awk '/^PPid:/ {print $2}' /proc/$pid/status)
done
echo "$(readlink /proc/self/fd/2) $(readlink /proc/$pid/fd/2)" >> %s
echo 'etcdserver: leader changed' >&2
exit 1
"""

    def test_kubectl_writes_to_our_stderr_unless_retries_tee_it(self):
        log = os.path.join(self.box.root, "streams")
        path = os.path.join(self.box.bin_dir, "kubectl")
        os.unlink(path)
        with open(path, "w") as f:
            f.write(self.KUBECTL % log)
        os.chmod(path, 0o755)
        server = self.start_server()
        for options, runs in ((None, 1), ({"retries": 0}, 1), ({"retries": 1}, 2)):
            with self.subTest(options=options):
                open(log, "w").close()
                self.deploy(server, "shop", options, manifest=CONFIG_MAP)
                with open(log) as f:
                    streams = [line.split() for line in f]
                self.assertEqual(len(streams), runs)
                for own, programs in streams:
                    self.assertTrue(own.startswith("pipe:"), own)
                    self.assertEqual(own == programs, options != {"retries": 1}, streams)


if __name__ == "__main__":
    unittest.main()

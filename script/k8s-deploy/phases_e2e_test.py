"""crdsFirst and the private copies with a real kubectl against the stand-in
API server: real install manifests in one run on an empty cluster, a
definition that never becomes Established, a file over two namespaces, and
an apply that sends what the dry run saw. CTest runs it with the oldest and
the newest installed client (KUBECTL_CLIENT)."""

import json
import os
import re
import signal

from kubectl_e2e_test import ANY, APPLIED, APPLY_FAILED, CLIENT, PARAM_READ, REPLACED, TOKEN, \
    RealKubectlCase, fake_apiserver
from realworld_e2e_test import REALWORLD, documents, with_placeholders
from crd_establish_test import CRD, WIDGET  # noqa: E402 (beside the stand-in)
from testing.sandbox import cannot_run, info, log_pattern

SERVER_SIDE = " --server-side --force-conflicts --field-manager=k8s-deploy"
DRY = " --dry-run=server"
WAIT = "wait --for=condition=Established --timeout=120s -f '-'"
ENV = [{"key": "TAG", "type": "env", "value": "v9.1.0"},
       {"key": "REPLICAS", "type": "env", "value": "2"}]


def kubectl(namespace, rest):
    return info("kubectl --kubeconfig /root/task/config -n '%s' %s" % (namespace, rest))


def apply(namespace, flags=""):
    return kubectl(namespace, "apply%s -f '-'" % flags)


class PhasesCase(RealKubectlCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if not os.path.isdir(REALWORLD):
            cannot_run("no real manifests at %s" % REALWORLD)

    def start(self, establish=None, namespaces=()):
        server = fake_apiserver.Launched(TOKEN, lifetime=300, establish=establish,
                                         namespaces=namespaces)
        self.addCleanup(server.close)
        self.addCleanup(self.assert_client_talked, server)
        return server

    def deploy(self, server, namespace, options, manifest, env=ENV, before="", after=""):
        with open(os.path.join(self.box.work_dir, "deploy.yaml"), "wb") as f:
            f.write(manifest if isinstance(manifest, bytes) else manifest.encode())
        p = {"authInfo": json.dumps({"config": server.kubeconfig}), "namespace": namespace,
             "yamlPath": "deploy.yaml", "env": env}
        if options is not None:
            p["deployOptions"] = options
        self.box.write_param(p)
        return self.box.run(timeout=300, before=before, after=after)

    def assertNothingLeft(self):
        self.assertEqual(sorted(os.listdir(self.box.task_dir)), ["config", "param.txt"])


class RealManifestTest(PhasesCase):
    def install(self, name, namespace, options, described, flags="", namespaces=()):
        with open(os.path.join(REALWORLD, name)) as f:
            text = with_placeholders(f.read())
        server = self.start(namespaces=namespaces)
        r = self.deploy(server, namespace, options, text)
        self.assertEqual(r.status, 0, r.stderr)
        self.assertLog(r.stderr, log_pattern(
            PARAM_READ, info("deploy options: " + described), REPLACED,
            apply(namespace, flags + DRY), ANY, apply(namespace, flags), ANY,
            kubectl(namespace, WAIT), ANY,
            apply(namespace, flags + DRY), ANY, apply(namespace, flags), ANY, APPLIED))
        stored = {(o["kind"], o["name"]) for o in server.dump()["objects"]}
        self.assertEqual(stored, set(documents(text)))
        self.assertNothingLeft()
        return r

    def test_knative_serving(self):
        r = self.install("knative-serving-core.yaml", "knative-serving",
                         {"crdsFirst": True, "dryRunFirst": True, "placeholders": "fail",
                          "allowPlaceholders": ["REVISION_UID"]},
                         "dryRunFirst=true placeholders=fail allowPlaceholders=REVISION_UID "
                         "crdsFirst=true")
        if os.environ.get("PHASES_LOG"):
            with open(os.environ["PHASES_LOG"], "ab") as f:
                f.write(r.stderr)

    def test_metallb(self):
        self.install("metallb-native.yaml", "metallb-system",
                     {"crdsFirst": True, "dryRunFirst": True}, "dryRunFirst=true crdsFirst=true")

    def test_argo_cd(self):
        self.install("argo-cd-install.yaml", "argocd",
                     {"serverSide": True, "crdsFirst": True, "dryRunFirst": True},
                     "serverSide=true dryRunFirst=true crdsFirst=true", SERVER_SIDE,
                     # Its install steps make the namespace first: the file has none.
                     namespaces=["argocd"])

    def test_one_phase_is_one_apply(self):
        with open(os.path.join(REALWORLD, "guestbook-all-in-one.yaml")) as f:
            guestbook = with_placeholders(f.read())
        # Definitions and a trailing separator and comment, which kubectl skips.
        definitions = CRD + "---\n" + CRD.replace("widgets", "gadgets").replace(
            "Widget", "Gadget") + "---\n# the end\n"
        for text, options, steps in [
                (guestbook, {"crdsFirst": True},
                 [REPLACED, kubectl("guestbook", "apply -f 'deploy.yaml'")]),
                (definitions, {"crdsFirst": True, "dryRunFirst": True},
                 [REPLACED, apply("guestbook", DRY), ANY, apply("guestbook")])]:
            with self.subTest(options=options):
                server = self.start(namespaces=["guestbook"])
                r = self.deploy(server, "guestbook", options, text)
                self.assertEqual(r.status, 0, r.stderr)
                described = " ".join("%s=true" % k for k in ("dryRunFirst", "crdsFirst")
                                     if k in options)
                self.assertLog(r.stderr, log_pattern(
                    PARAM_READ, info("deploy options: " + described), *steps, ANY, APPLIED))
                self.assertEqual(len(self.stored(server)), len(documents(text)))


# A definition and a custom resource of it.
DEFINITION = CRD + "---\n" + WIDGET.replace("{name: w}", "{name: w, namespace: shop}")


class StopsTest(PhasesCase):
    def test_definition_never_established(self):
        server = self.start(establish="never")
        r = self.deploy(server, "shop", {"crdsFirst": True}, DEFINITION, env=[])
        self.assertEqual(r.status, 2, r.stderr)
        self.assertLog(r.stderr, log_pattern(
            PARAM_READ, info("deploy options: crdsFirst=true"), apply("shop"), ANY,
            kubectl("shop", WAIT),
            rb"error: timed out waiting for the condition on "
            rb"customresourcedefinitions/widgets.example.com\n",
            fatal=("k8s crd wait failed!", "exit status 1")))
        self.assertEqual([o["kind"] for o in server.dump()["objects"]],
                         ["CustomResourceDefinition"])
        self.assertNothingLeft()


    def test_killed_mid_apply_leaves_no_file(self):
        # The phase files are unnamed: a run ended by a signal, even one it
        # cannot catch, leaves nothing in /root/task.
        pid_file = os.path.join(self.box.root, "program.pid")
        wrapper = os.path.join(self.box.bin_dir, "kubectl")
        os.unlink(wrapper)
        server = self.start()
        for signo in (signal.SIGTERM, signal.SIGKILL):
            with self.subTest(signal=signo):
                with open(wrapper, "w") as f:
                    f.write("#!/bin/sh\nkill -%d \"$(cat '%s')\"\nexec sleep 10\n"
                            % (signo, pid_file))
                os.chmod(wrapper, 0o755)
                r = self.deploy(server, "shop", {"crdsFirst": True}, DEFINITION, env=[],
                                before="echo $$ > '%s'" % pid_file)
                self.assertEqual(r.status, -signo, r.stderr)
                self.assertNothingLeft()


    def test_full_task_folder_applies_nothing(self):
        server = self.start()
        small = ('p=$(cat /root/task/param.txt) && mount -t tmpfs -o size=16k,mode=0700 tmpfs '
                 '/root/task && printf %s "$p" > /root/task/param.txt')
        r = self.deploy(server, "shop", {"crdsFirst": True}, DEFINITION * 200, env=[],
                        before=small, after="ls -A /root/task")
        self.assertEqual(r.status, 2, r.stderr)
        self.assertLog(r.stderr, log_pattern(
            PARAM_READ, info("deploy options: crdsFirst=true"),
            fatal=("k8s apply failed!", "write /root/task: no space left on device")))
        self.assertEqual(r.stdout.split(), [b"config", b"param.txt"])
        self.assertEqual(server.dump()["requests"], [])


TWO_NAMESPACES = """apiVersion: v1
kind: ServiceAccount
metadata: {name: manager, namespace: certs}
---
apiVersion: v1
kind: ConfigMap
metadata: {name: leader-lock, namespace: kube-system}
data: {tag: "${TAG}"}
"""


class NamespacesTest(PhasesCase):
    def test_two_namespaces_need_an_empty_namespace(self):
        server = self.start()
        r = self.deploy(server, "certs", None, "apiVersion: v1\nkind: Namespace\nmetadata: "
                        "{name: certs}\n---\n" + TWO_NAMESPACES)
        self.assertEqual(r.status, 2)
        self.assertIn(b'the namespace from the provided object "kube-system" does not match '
                      b'the namespace "certs". You must pass \'--namespace=kube-system\'',
                      r.stderr)
        r = self.deploy(server, "", {"crdsFirst": True}, "apiVersion: v1\nkind: Namespace\n"
                        "metadata: {name: certs}\n---\n" + TWO_NAMESPACES)
        self.assertEqual(r.status, 0, r.stderr)
        self.assertLog(r.stderr, log_pattern(
            PARAM_READ, info("deploy options: crdsFirst=true"), REPLACED, apply(""), ANY,
            apply(""), ANY, APPLIED))
        stored = self.stored(server)
        self.assertIn(("ServiceAccount", "certs", "manager"), stored)
        self.assertEqual(stored[("ConfigMap", "kube-system", "leader-lock")]["data"],
                         {"tag": "v9.1.0"})


class PrivateCopyTest(PhasesCase):
    def test_apply_sends_what_the_dry_run_saw(self):
        # Another writer rewrites the manifest while the dry run runs: a
        # kubectl in front of the real one does it on its way.
        server = self.start()
        manifest = os.path.join(self.box.work_dir, "deploy.yaml")
        real = os.path.join(self.box.root, "real")
        os.mkdir(real)
        os.symlink(CLIENT.path, os.path.join(real, "kubectl"))  # its User-Agent says kubectl
        wrapper = os.path.join(self.box.bin_dir, "kubectl")
        os.unlink(wrapper)
        with open(wrapper, "w") as f:
            f.write("#!/bin/sh\ncase \"$*\" in *--dry-run=server*) printf 'apiVersion: v1\\n"
                    "kind: ConfigMap\\nmetadata: {name: intruder}\\n' > '%s' ;; esac\n"
                    "exec '%s/kubectl' \"$@\"\n" % (manifest, real))
        os.chmod(wrapper, 0o755)
        r = self.deploy(server, "shop", {"dryRunFirst": True, "placeholders": "fail"},
                        "apiVersion: v1\nkind: Namespace\nmetadata: {name: shop}\n", env=[])
        self.assertEqual(r.status, 0, r.stderr)
        with open(manifest) as f:
            self.assertIn("intruder", f.read())
        self.assertEqual([o["name"] for o in server.dump()["objects"]], ["shop"])
        self.assertNothingLeft()


class WideEncodingTest(PhasesCase):
    def test_utf16_manifest_is_replaced_in_its_encoding(self):
        with open(os.path.join(REALWORLD, "guestbook-all-in-one.yaml")) as f:
            text = with_placeholders(f.read())
        self.assertEqual(sorted(set(re.findall(r"\$\{\w+\}", text))), ["${REPLICAS}", "${TAG}"])
        for codec in ("utf-16-le", "utf-16-be"):
            with self.subTest(codec):
                server = self.start(namespaces=["guestbook"])
                r = self.deploy(server, "guestbook", None, "\ufeff".encode(codec) +
                                text.encode(codec))
                self.assertEqual(r.status, 0, r.stderr)
                with open(os.path.join(self.box.work_dir, "deploy.yaml"), "rb") as f:
                    written = f.read()
                self.assertEqual(written, ("\ufeff" + text.replace("${TAG}", "v9.1.0").replace(
                    "${REPLICAS}", "2")).encode(codec))
                stored = self.stored(server)
                self.assertEqual(len(stored), len(documents(text)))
                for key, obj in stored.items():
                    spec = obj.get("spec") or {}
                    for c in spec.get("template", {}).get("spec", {}).get("containers", []):
                        self.assertTrue(c["image"].endswith(":v9.1.0"), (key, c["image"]))
                    if key[0] == "Deployment":
                        self.assertEqual(spec["replicas"], 2, key)

    def test_utf32_manifest_is_refused_by_kubectl(self):
        # kubectl knows no UTF-32 mark and refuses the NULs it reads: such a
        # text is no deploy whatever it holds, so it goes as it is.
        server = self.start()
        text = "apiVersion: v1\nkind: ConfigMap\nmetadata: {name: wide}\ndata: {tag: ${TAG}}\n"
        for codec in ("utf-32-le", "utf-32-be"):
            with self.subTest(codec):
                manifest = "\ufeff".encode(codec) + text.encode(codec)
                r = self.deploy(server, "shop", None, manifest)
                self.assertEqual(r.status, 2, r.stderr)
                self.assertLog(r.stderr, log_pattern(
                    PARAM_READ, REPLACED, kubectl("shop", "apply -f 'deploy.yaml'"),
                    rb"error: error parsing deploy.yaml: error converting YAML to JSON: yaml: "
                    rb"control characters are not allowed\n", fatal=APPLY_FAILED))
                with open(os.path.join(self.box.work_dir, "deploy.yaml"), "rb") as f:
                    self.assertEqual(f.read(), manifest)
        self.assertEqual(server.dump()["objects"], [])

    def test_invalid_text_after_the_mark_writes_nothing(self):
        server = self.start()
        bad = b"\xff\xfe" + "kind: ConfigMap\n".encode("utf-16-le") + b"\x00\xd8${\x00"
        for options in (None, {"placeholders": "fail"}):
            r = self.deploy(server, "shop", options, bad)
            self.assertEqual(r.status, 2)
            self.assertIn(b"get yml file content failed!:decode deploy.yaml: not valid UTF-16LE "
                          b"at byte 34\n", r.stderr)
            with open(os.path.join(self.box.work_dir, "deploy.yaml"), "rb") as f:
                self.assertEqual(f.read(), bad)
        self.assertEqual(server.dump()["objects"], [])

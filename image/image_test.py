"""End-to-end runs of the task image: built by tools/image.sh into a private
podman store with the oldest and the newest installed kubectl client, started
the way a pipeline runner starts it, against the stand-in API server on the
host's loopback. The server's certificate is signed by a CA of the test's own
that the image's bundle carries, and the kubeconfig names no authority, as
with a cluster whose certificate a public CA signed."""

import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(REPO, "script", "k8s-deploy"))
sys.path.insert(0, os.path.join(REPO, "tools", "fake-apiserver"))
import fake_apiserver  # noqa: E402
from kubectl_e2e_test import artifact_entry, command, param  # noqa: E402
from options_e2e_test import APPS_OBJECTS  # noqa: E402
from testing.sandbox import info, log_pattern  # noqa: E402

# What the image deploys: a ConfigMap, a Deployment and a Service, with two placeholders.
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

PODMAN = os.path.join(HERE, "podman.sh")
TOKEN = "image-token-5c1e"
WORKSPACE = "/workspace"  # where the runner mounts the manifest's folder
STOP_GRACE = 3  # seconds podman stop waits before SIGKILL
PARAM_READ = info("get param successed!")
ANY = rb"(?s:.*?)"


def why_no_runtime():
    """None when rootful podman can run here, else the reason it cannot."""
    if os.geteuid() != 0:
        return "needs root for rootful podman"
    for tool in ("podman", "runc", "kubectl", "openssl"):
        if shutil.which(tool) is None:
            return "no %s on PATH" % tool
    if not os.path.exists("/bin/busybox"):
        return "no /bin/busybox (Debian's busybox-static)"
    probe = subprocess.run([PODMAN, "info"], capture_output=True, stdin=subprocess.DEVNULL)
    if probe.returncode != 0:
        return "podman info failed: " + probe.stderr.decode(errors="replace").strip()
    return None


def openssl(*args):
    subprocess.run(("openssl",) + args, check=True, capture_output=True, stdin=subprocess.DEVNULL)


def make_certificates(directory):
    """A test CA and a certificate for 127.0.0.1 it signed; returns the
    paths of the CA, the certificate and its key."""
    ca, ca_key, cert, key, csr, ext = (os.path.join(directory, name) for name in (
        "ca.pem", "ca-key.pem", "cert.pem", "key.pem", "cert.csr", "cert.ext"))
    curve = ("-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes")
    openssl("req", "-x509", *curve, "-days", "2", "-subj", "/CN=k8s-deploy image test CA",
            "-keyout", ca_key, "-out", ca)
    openssl("req", *curve, "-subj", "/CN=127.0.0.1", "-keyout", key, "-out", csr)
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\n")
    openssl("x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial",
            "-days", "2", "-extfile", ext, "-out", cert)
    return ca, cert, key


def without_authority(kubeconfig):
    """The kubeconfig with no certificate-authority-data: the server is
    then trusted through the image's CA bundle alone."""
    return "".join(line for line in kubeconfig.splitlines(keepends=True)
                   if "certificate-authority-data:" not in line)


def installed_clients():
    """The minor versions of the installed kubectl clients, oldest first."""
    out = subprocess.run([sys.executable, os.path.join(REPO, "script", "k8s-deploy", "testing",
                                                       "kubectl_clients.py")],
                         check=True, capture_output=True, stdin=subprocess.DEVNULL).stdout
    return [line.split("|")[0] for line in out.decode().split()]


def pid_namespace_members(namespace):
    """Host pids of the processes in the pid namespace `namespace`."""
    members = []
    for entry in os.listdir("/proc"):
        try:
            if entry.isdigit() and os.readlink("/proc/%s/ns/pid" % entry) == namespace:
                members.append(int(entry))
        except OSError:
            pass  # ended meanwhile
    return members


def comm(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return ""


def status_field(pid, name):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(name + ":"):
                return line.split(":", 1)[1].split()
    return []


def catches(pid, signum):
    return bool(int(status_field(pid, "SigCgt")[0], 16) >> (signum - 1) & 1)


def wait_for(what, predicate, seconds=30):
    deadline = time.monotonic() + seconds
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.05)


class ImageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="k8s-deploy-image-test-")
        os.environ["K8S_DEPLOY_IMAGE_STORE"] = os.path.join(cls.scratch, "store")
        reason = why_no_runtime()
        if reason is not None:
            cls.tearDownClass()
            if os.environ.get("CI") == "true":
                raise AssertionError("the image test cannot run under CI: " + reason)
            print("image test skipped: " + reason, file=sys.stderr)
            raise unittest.SkipTest(reason)
        cls.names = []
        ca, cls.cert, cls.key = make_certificates(cls.scratch)
        clients = installed_clients()
        # The bare kubectl on PATH reports no version here: its own minor.
        clients = list(dict.fromkeys(clients[:1] + clients[-1:])) if clients[0] else []
        built = subprocess.run(
            [os.path.join(REPO, "tools", "image.sh"), "EXTRA_CA=" + ca]
            + (["KUBECTL_VERSION=" + ",".join(clients)] if clients else []),
            capture_output=True, stdin=subprocess.DEVNULL)
        if built.returncode != 0:
            cls.tearDownClass()
            raise AssertionError("tools/image.sh failed:\n" + built.stdout.decode() +
                                 built.stderr.decode())
        with open(os.path.join(REPO, "build", "release", "CMakeCache.txt")) as f:
            [version] = [line.split("=", 1)[1].strip() for line in f
                         if line.startswith("CMAKE_PROJECT_VERSION:")]
        cls.tag = "k8s-deploy:" + version  # the newest client's
        cls.variants = ["%s-kubectl%s" % (cls.tag, client) for client in clients] or [cls.tag]
        cls.built = built.stdout.decode()

    @classmethod
    def tearDownClass(cls):
        for name in getattr(cls, "names", []):
            subprocess.run([PODMAN, "rm", "--force", "--time", "0", name],
                           capture_output=True, stdin=subprocess.DEVNULL)
        shutil.rmtree(cls.scratch, ignore_errors=True)
        os.environ.pop("K8S_DEPLOY_IMAGE_STORE", None)

    def setUp(self):
        self.new_task()

    def new_task(self):
        """Fresh task and manifest folders, as a runner makes for each run."""
        self.root = tempfile.mkdtemp(dir=self.scratch)
        self.task_dir = os.path.join(self.root, "task")
        self.work_dir = os.path.join(self.root, "work")
        os.mkdir(self.task_dir)
        os.mkdir(self.work_dir)

    def start_server(self, mode="ok"):
        server = fake_apiserver.Launched(TOKEN, mode=mode, lifetime=120,
                                         namespaces=("shop", "shop-nobody"),
                                         cert=self.cert, key=self.key)
        self.addCleanup(server.close)
        server.kubeconfig = without_authority(server.kubeconfig)
        return server

    def write(self, directory, name, content):
        with open(os.path.join(directory, name), "w") as f:
            f.write(content)

    def runner_command(self, user=None, tag=None):
        """The container start of a pipeline runner: the task folder on
        /root/task, the manifest's folder as working directory, the
        cluster reached through the host's network."""
        name = "k8s-deploy-test-%d-%d" % (os.getpid(), len(self.names))
        self.names.append(name)
        args = [PODMAN, "run", "--rm", "--name", name, "--network", "host"]
        if user:
            args += ["--user", user]
        args += ["-v", self.task_dir + ":/root/task", "-v", self.work_dir + ":" + WORKSPACE,
                 "-w", WORKSPACE, tag or self.tag]
        return name, args

    def run_container(self, user=None, tag=None):
        _, args = self.runner_command(user, tag)
        return subprocess.run(args, capture_output=True, stdin=subprocess.DEVNULL, timeout=120)

    def assertLog(self, stderr, pattern):
        if not pattern.match(stderr):
            self.fail("stderr does not match\n  pattern: %r\n  stderr:  %r" % (pattern.pattern, stderr))

    def test_each_variant_deploys_as_root_and_as_another_user(self):
        env = [{"key": "GREETING", "type": "env", "value": "hello from the image"},
               artifact_entry("BUILD", "registry.local/shop/web:2.4.1")]
        for tag in self.variants:
            server = self.start_server()
            for namespace, user in (("shop", None), ("shop-nobody", "65534:65534")):
                with self.subTest(tag=tag, user=user):
                    self.new_task()
                    self.write(self.work_dir, "deploy.yaml", MANIFEST)
                    self.write(self.task_dir, "param.txt", json.dumps(
                        param(server.kubeconfig, namespace, env=env)))
                    if user:
                        for path in (self.task_dir, self.work_dir,
                                     os.path.join(self.work_dir, "deploy.yaml")):
                            os.chown(path, 65534, 65534)

                    r = self.run_container(user, tag)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertLog(r.stderr, log_pattern(
                        PARAM_READ, info("replace yml file successed"),
                        info(command(namespace, "deploy.yaml")), info("k8s apply successed!")))
                    self.assertEqual(r.stdout, b"configmap/app-config created\n"
                                               b"deployment.apps/web created\nservice/web created\n")

                    objects = {(o["kind"], o["name"]): o["object"]
                               for o in server.dump()["objects"] if o["namespace"] == namespace}
                    self.assertEqual(sorted(objects), [("ConfigMap", "app-config"),
                                                       ("Deployment", "web"), ("Service", "web")])
                    self.assertEqual(objects[("ConfigMap", "app-config")]["data"],
                                     {"greeting": "hello from the image",
                                      "build": "registry.local/shop/web:2.4.1"})
                    [container] = fake_apiserver.containers_of(objects[("Deployment", "web")])
                    self.assertEqual(container["image"], "registry.local/shop/web:2.4.1")
                    with open(os.path.join(self.work_dir, "deploy.yaml")) as f:
                        self.assertIn('image: "registry.local/shop/web:2.4.1"', f.read())
                    self.assertEqual(
                        os.stat(os.path.join(self.task_dir, "config")).st_mode & 0o777, 0o600)
            requests = server.dump()["requests"]
            self.assertEqual({q["authorization"] for q in requests}, {"Bearer " + TOKEN})
            # The variant carries the client its tag names.
            if tag != self.tag:
                agent = "kubectl/v" + tag.rsplit("-kubectl", 1)[1] + "."
                self.assertEqual([q["userAgent"] for q in requests
                                  if not q["userAgent"].startswith(agent)], [])

    def test_deploy_with_every_option(self):
        server = self.start_server()
        self.write(self.work_dir, "deploy.yaml", MANIFEST)
        doc = param(server.kubeconfig, "shop", env=[
            {"key": "GREETING", "type": "env", "value": "hi"},
            {"key": "BUILD", "type": "env", "value": "registry.local/shop/web:2.4.2"}])
        doc["deployOptions"] = {"serverSide": True, "dryRunFirst": True,
                                "placeholders": "fail", "rolloutTimeout": 60}
        self.write(self.task_dir, "param.txt", json.dumps(doc))

        r = self.run_container()
        self.assertEqual(r.returncode, 0, r.stderr)
        base = "kubectl --kubeconfig /root/task/config -n 'shop' "
        apply = base + "apply --server-side --force-conflicts --field-manager=k8s-deploy "
        self.assertLog(r.stderr, log_pattern(
            PARAM_READ,
            info("deploy options: serverSide=true dryRunFirst=true placeholders=fail "
                 "rolloutTimeout=60s"),
            info("replace yml file successed"),
            # kubectl reads the checked text as its standard input.
            info(apply + "--dry-run=server -f '-'"),
            info(apply + "-f '-'"), info("k8s apply successed!"),
            info(base + "get -f 'deploy.yaml' -o " + APPS_OBJECTS.decode()),
            info("k8s rollout successed!")))
        [deployment] = [o["object"] for o in server.dump()["objects"]
                        if (o["kind"], o["namespace"]) == ("Deployment", "shop")]
        [container] = fake_apiserver.containers_of(deployment)
        self.assertEqual(container["image"], "registry.local/shop/web:2.4.2")
        self.assertEqual({m["manager"] for m in deployment["metadata"]["managedFields"]
                          if m["operation"] == "Apply"}, {"k8s-deploy"})

    def test_build_lists_each_file_with_its_sha256(self):
        with open(os.path.join(REPO, "build", "release", "script", "k8s-deploy", "k8s-deploy"),
                  "rb") as f:
            binary = hashlib.sha256(f.read()).hexdigest()
        for tag in self.variants:
            listing = self.built.split("== " + tag, 1)[1].split("\n== ", 1)[0]
            self.assertRegex(listing, r"\A[^\n]*image ID sha256:[0-9a-f]{64}\n")
            paths = re.findall(r"^   -r\S+ +\d+  ([0-9a-f]{64})  (/\S+)$", listing, re.M)
            self.assertEqual([path for _, path in paths],
                             ["/bin/sh", "/etc/ssl/certs/ca-certificates.crt",
                              "/usr/local/bin/k8s-deploy", "/usr/local/bin/kubectl"])
            self.assertIn((binary, "/usr/local/bin/k8s-deploy"), paths)

    def test_refused_apply_ends_with_the_fatal_line(self):
        server = self.start_server("forbid")
        self.write(self.work_dir, "deploy.yaml", MANIFEST)
        self.write(self.task_dir, "param.txt", json.dumps(
            param(server.kubeconfig, "shop", WORKSPACE + "/deploy.yaml")))

        r = self.run_container()
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertLog(r.stderr, log_pattern(
            PARAM_READ, info(command("shop", WORKSPACE + "/deploy.yaml")), ANY,
            fatal=("k8s apply failed!", "exit status 1")))
        self.assertIn(b"Forbidden", r.stderr)
        self.assertEqual(server.dump()["objects"], [])

    def test_stop_during_apply_ends_the_program_and_its_children(self):
        server = self.start_server()
        # kubectl blocks opening a FIFO that nobody writes: an apply that
        # stays busy until it is stopped.
        os.mkfifo(os.path.join(self.work_dir, "deploy.yaml"))
        self.write(self.task_dir, "param.txt", json.dumps(
            param(server.kubeconfig, "shop")))
        name, args = self.runner_command()
        run = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
        self.addCleanup(lambda: run.poll() is None and run.kill())

        def state_pid():
            if run.poll() is not None:
                raise AssertionError("the container ended early: %r" % (run.communicate(),))
            out = subprocess.run([PODMAN, "inspect", "--format", "{{.State.Pid}}", name],
                                 capture_output=True, stdin=subprocess.DEVNULL).stdout
            return int(out or 0)

        pid = wait_for("the container to start", state_pid)
        namespace = os.readlink("/proc/%d/ns/pid" % pid)
        wait_for("kubectl in the container",
                 lambda: "kubectl" in map(comm, pid_namespace_members(namespace)))
        self.assertEqual(comm(pid), "k8s-deploy")
        self.assertEqual(status_field(pid, "NSpid")[-1], "1")
        self.assertTrue(catches(pid, 15), "k8s-deploy, as PID 1, catches no SIGTERM")

        subprocess.run([PODMAN, "stop", "--time", str(STOP_GRACE), name], capture_output=True,
                       stdin=subprocess.DEVNULL, timeout=60)
        _, stderr = run.communicate(timeout=60)

        self.assertEqual(pid_namespace_members(namespace), [])
        self.assertEqual(server.dump()["objects"], [])
        self.assertRegex(stderr, b"\\A" + PARAM_READ + info(command("shop", "deploy.yaml")))
        self.assertNotIn(b"k8s apply successed!", stderr)
        # Ended by the signal it passed on, before podman's SIGKILL.
        self.assertEqual(run.returncode, 128 + 15, stderr)


if __name__ == "__main__":
    unittest.main()

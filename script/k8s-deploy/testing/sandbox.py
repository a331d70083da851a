"""Runs the real k8s-deploy binary against a private /root/task.

Each Sandbox owns a temporary directory with a task/ folder that is mounted on
/root/task inside a private mount namespace (the machine's own /root/task is
never touched, and need not exist), a work/ folder used as the working
directory, and a bin/ folder that comes first on PATH for stand-in programs
or for the one real kubectl a test means to run.
"""

import base64
import functools
import json
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

BINARY = os.environ.get("K8S_DEPLOY_BIN", "")
UNSET = object()  # pass as `path` to run the program with PATH unset

# Time in a log line: local time with milliseconds and a zone.
TIME = rb"\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}(?:Z|[+-]\d{4})"
RESET = b"\x1b[0m"
RED = b"\x1b[31m"


def info(message):
    """Pattern of one info line with exactly `message`."""
    return TIME + b"\t" + re.escape(_bytes(message)) + b"\n" + re.escape(RESET)


def error(message):
    """Pattern of one red error line with exactly `message`."""
    return re.escape(RED) + TIME + b"\t" + re.escape(_bytes(message)) + b"\n" + re.escape(RESET)


def raw(text):
    """Pattern of bytes written verbatim (a child's output)."""
    return re.escape(_bytes(text))


@functools.lru_cache(maxsize=None)
def sanitized():
    """Whether the program under test is an AddressSanitizer build, whose
    runtime needs /proc and address space of its own and cannot check for
    leaks under ptrace."""
    with open(BINARY, "rb") as f:
        return b"__asan_init" in f.read()


def _default_signals():
    """Runs in the child before exec: a test suite started in the background
    (nohup, `cmd &` in a script) hands on ignored SIGINT, SIGQUIT and SIGHUP,
    which the program rightly keeps; the program under test starts with the
    default dispositions a runner gives it."""
    for signo in (signal.SIGINT, signal.SIGQUIT, signal.SIGHUP, signal.SIGTERM):
        signal.signal(signo, signal.SIG_DFL)


def _bytes(text):
    return text if isinstance(text, bytes) else text.encode()


def log_pattern(*parts, fatal=None):
    """The whole of stderr: the given parts in order and, with `fatal` set to
    (message, error_text), the fatal line, "panic: ", an empty line and a
    trace running to the end."""
    pattern = b"".join(parts)
    if fatal is not None:
        message, text = (_bytes(p) for p in fatal)
        pattern += error(message + b":" + text)
        pattern += re.escape(b"panic: " + message + b"\n\n") + b"(?s:.*)"
    return re.compile(pattern + b"\\Z")


def cannot_run(reason):
    """Ends a suite that cannot run here. Outside CI that is a visible skip;
    under CI=true a suite that did not run must not pass, so the process
    ends at once with status 1 and `reason` on one line."""
    reason = " ".join(reason.split())
    if os.environ.get("CI") == "true":
        sys.stderr.write("FAILED (CI=true, so a suite may not be skipped): %s\n" % reason)
        sys.stderr.flush()
        sys.exit(1)  # not an Exception: unittest does not turn it into a skip or an error
    raise unittest.SkipTest(reason)


def require_sandbox():
    """Skips the calling test case (fails it under CI) when the sandbox
    cannot be built here."""
    if not BINARY:
        cannot_run("K8S_DEPLOY_BIN is not set")
    if os.geteuid() != 0:
        cannot_run("a private mount namespace needs root")
    try:
        probe = subprocess.run(["unshare", "-m", "true"], capture_output=True)
    except OSError as e:
        cannot_run("unshare -m cannot run here: %s" % e)
    if probe.returncode != 0:
        cannot_run("unshare -m is not allowed here: " + probe.stderr.decode(errors="replace"))


def require_program(name, path):
    """Skips the calling test case (fails it under CI) without `name` on `path`."""
    if shutil.which(name, path=path) is None:
        cannot_run("no %s on %s" % (name, path))


class Result:
    """What one run left: exit status, stdout and stderr bytes."""

    def __init__(self, status, stdout, stderr):
        self.status = status
        self.stdout = stdout
        self.stderr = stderr


_FAKE_KUBECTL = """#!/usr/bin/python3
import base64, json, os, sys
args = sys.argv[1:]
def read(flag):
    if flag not in args or args.index(flag) + 1 >= len(args):
        return None
    try:
        with open(args[args.index(flag) + 1], "rb") as f:
            return base64.b64encode(f.read()).decode()
    except OSError as e:
        return None
record = {"argv": [a.encode("utf-8", "surrogateescape").hex() for a in args],
          "kubeconfig": read("--kubeconfig"), "manifest": read("-f")}
with open(%(log)r, "a") as log:
    log.write(json.dumps(record) + "\\n")
sys.stdout.buffer.write(base64.b64decode(%(out)r))
sys.stdout.flush()
sys.stderr.buffer.write(base64.b64decode(%(err)r))
sys.stderr.flush()
sys.exit(%(code)d)
"""


class Sandbox:
    """A per-test directory tree and a way to run the binary on it."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="k8s-deploy-test-")
        self.task_dir = os.path.join(self.root, "task")
        self.work_dir = os.path.join(self.root, "work")
        self.bin_dir = os.path.join(self.root, "bin")
        self._overlay = os.path.join(self.root, "overlay")
        self._kubectl_log = os.path.join(self.root, "kubectl.log")
        for d in (self.task_dir, self.work_dir, self.bin_dir, self._overlay):
            os.mkdir(d)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def task_path(self, name):
        """Where /root/task/<name> of the run lives on the host."""
        return os.path.join(self.task_dir, name)

    def write_param(self, param):
        """Writes /root/task/param.txt: a dict is JSON-encoded, text is written as is."""
        if isinstance(param, dict):
            param = json.dumps(param)
        with open(self.task_path("param.txt"), "wb") as f:
            f.write(_bytes(param))

    def fake_kubectl(self, exit_code=0, stdout=b"", stderr=b""):
        """Puts a stand-in kubectl first on PATH that records its argv and the
        bytes of the files named by --kubeconfig and -f, prints the given
        output and exits with `exit_code`."""
        path = os.path.join(self.bin_dir, "kubectl")
        with open(path, "w") as f:
            f.write(_FAKE_KUBECTL % {
                "log": self._kubectl_log,
                "out": base64.b64encode(_bytes(stdout)).decode(),
                "err": base64.b64encode(_bytes(stderr)).decode(),
                "code": exit_code,
            })
        os.chmod(path, 0o755)

    def use_kubectl(self, client):
        """Puts the real client at `client` first on the program's PATH under
        the name kubectl, so that exactly this client runs (and reports
        itself as "kubectl" in its User-Agent)."""
        os.symlink(client, os.path.join(self.bin_dir, "kubectl"))

    def kubectl_calls(self):
        """One dict per stand-in kubectl run: argv (list of bytes), and
        kubeconfig/manifest (bytes, or None when unreadable)."""
        if not os.path.exists(self._kubectl_log):
            return []
        calls = []
        with open(self._kubectl_log) as log:
            for line in log:
                rec = json.loads(line)
                calls.append({
                    "argv": [bytes.fromhex(a) for a in rec["argv"]],
                    "kubeconfig": None if rec["kubeconfig"] is None else base64.b64decode(rec["kubeconfig"]),
                    "manifest": None if rec["manifest"] is None else base64.b64decode(rec["manifest"]),
                })
        return calls

    def run(self, args=(), path=None, env=None, before="", after="", timeout=60):
        """Runs the binary in a private mount namespace with this sandbox's
        task/ on /root/task and work/ as working directory.

        path: PATH of the program (default: bin/ first, then the system's);
        UNSET runs it without PATH. env: further variables. before: shell
        commands run inside the namespace after the mounts, before the
        program (for extra mounts); after: shell commands run there once the
        program has ended (to look at what those mounts hold)."""
        q = shlex.quote
        ovl = self._overlay
        if path is None:
            path = self.bin_dir + ":/usr/local/bin:/usr/bin:/bin"
        set_path = "unset PATH" if path is UNSET else "PATH=" + q(path) + "; export PATH"
        script = "\n".join([
            "set -e",
            # Writes to /root go to a throw-away layer, so /root/task can be
            # made even where the machine has none.
            "mount -t tmpfs -o size=1m,mode=0700 tmpfs %s" % q(ovl),
            "mkdir %s/upper %s/work" % (q(ovl), q(ovl)),
            "mount -t overlay overlay -o lowerdir=/root,upperdir=%s/upper,workdir=%s/work /root"
            % (q(ovl), q(ovl)),
            "mkdir -p /root/task",
            "mount --bind %s /root/task" % q(self.task_dir),
            before,
            "cd %s" % q(self.work_dir),
            set_path,
            'exec "$K8S_DEPLOY_UNDER_TEST" "$@"' if not after else
            '"$K8S_DEPLOY_UNDER_TEST" "$@" && status=0 || status=$?\n'
            'PATH=/usr/sbin:/usr/bin:/sbin:/bin\n' + after + '\nexit $status',
        ])
        full_env = {
            "PATH": "/usr/sbin:/usr/bin:/sbin:/bin",
            "K8S_DEPLOY_UNDER_TEST": BINARY,
            "TZ": os.environ.get("TZ", "UTC"),
        }
        full_env.update(env or {})
        proc = subprocess.run(
            ["unshare", "-m", "--propagation", "private", "/bin/sh", "-c", script, "sh", *args],
            env=full_env, capture_output=True, timeout=timeout, stdin=subprocess.DEVNULL,
            preexec_fn=_default_signals)
        return Result(proc.returncode, proc.stdout, proc.stderr)


class SandboxTestCase(unittest.TestCase):
    """Gives each test a fresh Sandbox as self.box."""

    @classmethod
    def setUpClass(cls):
        require_sandbox()

    def setUp(self):
        self.box = Sandbox()
        self.addCleanup(self.box.close)

    def assertLog(self, stderr, pattern):
        if not pattern.match(stderr):
            self.fail("stderr does not match\n  pattern: %r\n  stderr:  %r" % (pattern.pattern, stderr))

"""End-to-end runs of k8s-deploy under hostile process conditions: refused
pidfd calls, signals to the program, PID 1, a file-size limit, inherited
descriptors and closed standard streams, a reader that went away."""

import json
import os
import shlex
import shutil
import signal
import subprocess
import threading
import unittest

from testing.sandbox import BINARY, SandboxTestCase, info, log_pattern, sanitized

PYTHON = "/usr/bin/python3"
PARAM = {"authInfo": json.dumps({"config": "apiVersion: v1\n"}), "namespace": "ns",
         "yamlPath": "app.yml"}
APPLY = "kubectl --kubeconfig /root/task/config -n 'ns' apply -f 'app.yml'"
SUCCESS = log_pattern(info("get param successed!"), info(APPLY), info("k8s apply successed!"))
# An unprefixed strace run; -D keeps the traced program at its own pid.
STRACE = ["strace", "-f", "-D", "-qq", "-o", "/dev/null"]


def strace_works():
    if shutil.which("strace") is None:
        return False
    probe = subprocess.run(STRACE + ["-e", "inject=pidfd_open:error=ENOSYS", "true"],
                           capture_output=True)
    return probe.returncode == 0


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    return True


class SignalsTest(SandboxTestCase):
    def setUp(self):
        super().setUp()
        self.box.write_param(PARAM)

    def path(self, name):
        return os.path.join(self.box.root, name)

    def wrap(self, argv_before_binary=(), python=None):
        """Makes the sandbox start the program through `argv_before_binary`
        (strace, unshare), or through a Python prologue run before exec."""
        wrapper = self.path("wrapper")
        argv = list(argv_before_binary) + [BINARY]
        with open(wrapper, "w") as f:
            f.write("#!%s\nimport os, signal, sys\n%s\nos.execvp(%r, %r + sys.argv[1:])\n"
                    % (PYTHON, python or "", argv[0], argv))
        os.chmod(wrapper, 0o755)
        # A sanitizer's leak check cannot run under ptrace (strace).
        return {"K8S_DEPLOY_UNDER_TEST": wrapper, "ASAN_OPTIONS": "detect_leaks=0"}

    def kubectl(self, body):
        """A stand-in kubectl: a shell script; "@" in `body` is the sandbox root."""
        path = os.path.join(self.box.bin_dir, "kubectl")
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + body.replace("@", shlex.quote(self.box.root)) + "\n")
        os.chmod(path, 0o755)

    def read(self, name):
        with open(self.path(name)) as f:
            return f.read()

    def require_strace(self):
        if not strace_works():
            self.skipTest("strace cannot inject system call errors here")

    def test_refused_pidfd_calls_fall_back_to_the_classic_wait(self):
        self.require_strace()
        self.box.fake_kubectl()
        for inject in ("pidfd_open:error=ENOSYS", "pidfd_open:error=EPERM",
                       # The first waitid is the wait on the pidfd.
                       "waitid:error=EINVAL:when=1", "waitid:error=ENOSYS:when=1"):
            with self.subTest(inject=inject):
                r = self.box.run(env=self.wrap(STRACE + ["-e", "inject=" + inject]))
                self.assertEqual(r.status, 0, r.stderr)
                self.assertLog(r.stderr, SUCCESS)
        self.assertEqual(len(self.box.kubectl_calls()), 4)

    def test_a_failed_wait_ends_the_step_and_leaves_no_child(self):
        """The runner's own poll or waitid refused: the apply's fatal line,
        and whatever kubectl had started by then is killed."""
        self.require_strace()
        self.kubectl("sleep 1000 & echo $! > @/job.pid; wait")
        for inject, text in (("poll:error=ENOMEM:when=1", "poll: cannot allocate memory"),
                             # The first waitid is the wait on the pidfd.
                             ("waitid:error=EFAULT:when=1", "waitid: bad address")):
            with self.subTest(inject=inject):
                r = self.box.run(env=self.wrap(STRACE + ["-e", "inject=" + inject]))
                self.assertEqual(r.status, 2, r.stderr)
                self.assertLog(r.stderr, log_pattern(
                    info("get param successed!"), info(APPLY), fatal=("k8s apply failed!", text)))
                if os.path.exists(self.path("job.pid")):
                    self.assertFalse(alive(int(self.read("job.pid"))))
                    os.remove(self.path("job.pid"))

    # kubectl starts a background job, sends the signal to the program and
    # waits; nothing of the tree may outlive the program or hold its streams.
    # First it hands the program an orphan and waits until the program has
    # reaped it: a process's /proc entry stays until its parent reaps it
    # (where /proc shows nothing, the wait ends at once).
    TREE = ("echo $$ > @/kubectl.pid; sleep 1000 & echo $! > @/job.pid; "
            "(true & echo $! > @/orphan.pid); orphan=$(cat @/orphan.pid); "
            "while [ -e /proc/$orphan ]; do :; done; "
            "program=%s; for s in /proc/[0-9]*/status; do "
            "grep -q '^State:.Z' $s && grep -q \"^PPid:.$program\\$\" $s && echo $s; "
            "done > @/zombies 2>/dev/null; "
            "kill -%s $program; sleep 1000 & wait")

    def test_signal_while_kubectl_runs_kills_the_tree_and_ends_the_program(self):
        cases = [
            ("SIGTERM", signal.SIGTERM, "", None),
            ("SIGINT", signal.SIGINT, "", None),
            ("SIGHUP", signal.SIGHUP, "", None),
            ("SIGQUIT", signal.SIGQUIT, "", None),
            ("SIGTERM, /proc showing nothing", signal.SIGTERM,
             "mount -t tmpfs -o size=4k none /proc", None),
            ("SIGTERM, pidfd_send_signal refused", signal.SIGTERM, "",
             ["-e", "inject=pidfd_send_signal:error=ENOSYS"]),
        ]
        for name, signo, before, strace in cases:
            with self.subTest(name):
                if strace is not None:
                    self.require_strace()
                if before and sanitized():
                    continue  # the sanitizer's runtime itself needs /proc
                self.kubectl(self.TREE % ("$(cat @/program.pid)", signo.name[3:]))
                env = self.wrap(STRACE + strace) if strace is not None else None
                # The sandbox's shell execs the program (or strace -D does):
                # its pid is the shell's.
                r = self.box.run(before=before + "\necho $$ > %s" % shlex.quote(
                    self.path("program.pid")), env=env, timeout=90)
                # A program that waited for the tree's sleeps would outlast
                # the run's time-out.
                self.assertEqual(r.status, -signo, r.stderr)
                self.assertLog(r.stderr, log_pattern(info("get param successed!"), info(APPLY)))
                for pidfile in ("kubectl.pid", "job.pid"):
                    self.assertFalse(alive(int(self.read(pidfile))), pidfile)
                if not before:  # without /proc there is nothing to look at
                    self.assertEqual(self.read("zombies"), "", "an orphan was not reaped")

    def test_as_pid_1_sigterm_works_and_orphans_are_reaped(self):
        self.kubectl(self.TREE % ("1", "TERM"))
        r = self.box.run(env=self.wrap(["unshare", "-pf", "--mount-proc"]), timeout=30)
        self.assertEqual(r.status, 128 + signal.SIGTERM, r.stderr)
        self.assertLog(r.stderr, log_pattern(info("get param successed!"), info(APPLY)))
        self.assertEqual(self.read("zombies"), "", "an orphan was not reaped")

    def test_as_pid_1_a_signal_outside_a_run_ends_the_program(self):
        """As PID 1 the kernel drops a signal left at its default, above all
        one from outside the namespace; the program's handler must end it.
        The signal comes while it waits to read its manifest, a FIFO."""
        self.box.write_param(dict(PARAM, env=[{"key": "X", "value": "v", "type": "env"}]))
        manifest = os.path.join(self.box.work_dir, "app.yml")
        os.mkfifo(manifest)
        self.box.fake_kubectl()
        pidfile = self.path("unshare.pid")
        env = self.wrap(["unshare", "-pf", "--mount-proc"],
                        python="open(%r, 'w').write(str(os.getpid()))" % pidfile)
        results = []
        runner = threading.Thread(target=lambda: results.append(self.box.run(env=env, timeout=30)))
        runner.start()
        with open(manifest, "w"):  # returns once the program has opened it
            with open(pidfile) as f:
                unshare = int(f.read())
            with open("/proc/%d/task/%d/children" % (unshare, unshare)) as f:
                program = int(f.read().split()[0])
            os.kill(program, signal.SIGTERM)
            runner.join()
        self.assertEqual(results[0].status, 128 + signal.SIGTERM, results[0].stderr)
        self.assertLog(results[0].stderr, log_pattern(info("get param successed!")))
        self.assertEqual(self.box.kubectl_calls(), [])

    # PID 1 of a pid namespace that keeps the parent's /proc: it starts the
    # program (pid 2), then 40 processes of its own, and hands kubectl the
    # go-ahead through a FIFO. Once the program has ended it ends each of the
    # 40 with SIGTERM and notes how each ended (one killed before ends by
    # SIGKILL), and whether kubectl's job is still there.
    INIT = """#!/bin/sh
root=%s
"$@" & program=$!
echo $program > $root/program.pid
i=0
while [ $i -lt 40 ]; do sleep 1000 & echo $! >> $root/unrelated; i=$((i + 1)); done
echo > $root/ready
wait $program 2>/dev/null; status=$?
for p in $(cat $root/unrelated); do kill $p; wait $p; echo $?; done > $root/ends 2>/dev/null
kill -0 $(cat $root/job.pid) 2>/dev/null && echo left > $root/job
exit $status
"""

    def test_clean_up_signals_only_the_programs_own_descendants(self):
        init = self.path("init")
        with open(init, "w") as f:
            f.write(self.INIT % shlex.quote(self.box.root))
        os.chmod(init, 0o755)
        os.mkfifo(self.path("ready"))
        self.kubectl("cat @/ready > /dev/null; sleep 1000 & echo $! > @/job.pid; "
                     "kill -TERM $(cat @/program.pid); wait")
        # Without --mount-proc, /proc lists the parent namespace's numbers.
        r = self.box.run(env=self.wrap(["unshare", "-pf", init]), timeout=60)
        self.assertEqual(r.status, 128 + signal.SIGTERM, r.stderr)
        self.assertLog(r.stderr, log_pattern(info("get param successed!"), info(APPLY)))
        self.assertEqual(self.read("ends").split(), ["143"] * 40)
        self.assertFalse(os.path.exists(self.path("job")), "kubectl's job outlived the program")

    def test_closed_log_reader_ends_the_run_as_sigpipe_would(self):
        """A gone reader of the log ends the run at its first line, as SIGPIPE
        does; with SIGPIPE ignored the lines are lost and the run goes on."""
        dead_stderr = "r, w = os.pipe(); os.close(r); os.dup2(w, 2)\n"
        cases = [
            ("SIGPIPE at its default", "signal.signal(signal.SIGPIPE, signal.SIG_DFL)", (),
             -signal.SIGPIPE, 0),
            ("as PID 1", "signal.signal(signal.SIGPIPE, signal.SIG_DFL)",
             ("unshare", "-pf", "--mount-proc"), 128 + signal.SIGPIPE, 0),
            ("SIGPIPE ignored by the runner", "signal.signal(signal.SIGPIPE, signal.SIG_IGN)", (),
             0, 1),
        ]
        self.box.fake_kubectl()
        for name, disposition, argv, want, applies in cases:
            with self.subTest(name):
                before = len(self.box.kubectl_calls())
                r = self.box.run(env=self.wrap(argv, python=disposition + "\n" + dead_stderr))
                self.assertEqual(r.status, want)
                self.assertEqual(len(self.box.kubectl_calls()) - before, applies)

    def test_file_size_limit_fails_the_step(self):
        self.box.write_param(dict(PARAM, authInfo=json.dumps({"config": "x" * 4096})))
        self.box.fake_kubectl()
        r = self.box.run(before="ulimit -f 1")
        self.assertEqual(r.status, 2, r.stderr)
        self.assertLog(r.stderr, log_pattern(
            info("get param successed!"),
            fatal=(".kubeconfig save to failed!", "write /root/task/config: file too large")))
        self.assertEqual(self.box.kubectl_calls(), [])

    def test_too_few_descriptors_for_the_wait_fail_the_step(self):
        # Of four descriptors the deadline's timer takes the last free one:
        # the run cannot take its signals, so it ends kubectl and fails.
        if sanitized():
            return  # the sanitizer's runtime holds descriptors of its own
        self.box.fake_kubectl()
        r = self.box.run(before="ulimit -n 4")
        self.assertEqual(r.status, 2, r.stderr)
        self.assertLog(r.stderr, log_pattern(
            info("get param successed!"), info(APPLY),
            fatal=("k8s apply failed!", "signalfd: too many open files")))

    def test_kubectl_gets_only_the_standard_descriptors(self):
        # The shell itself only holds its script and a saved stream at 10 and up.
        # No pipeline while it is looked at: the shell would hold the pipe's
        # ends for a moment while ls reads its descriptors.
        self.kubectl("ls /proc/$$/fd > @/fds.all; grep -vx '1[0-9]' @/fds.all > @/fds; "
                     "std=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); "
                     "echo \"$std\" > @/std")
        stray = "fd = os.open('/dev/null', os.O_RDONLY); os.dup2(fd, 190, inheritable=True)\n"
        cases = [
            ("a descriptor inherited without close-on-exec", stray, b"", None),
            ("fds 0-2 closed at start", "for fd in (0, 1, 2): os.close(fd)\n", None, "/dev/null\n" * 3),
        ]
        for name, prologue, want_stderr, want_std in cases:
            with self.subTest(name):
                r = self.box.run(env=self.wrap(python=prologue))
                self.assertEqual(r.status, 0, r.stderr)
                self.assertEqual(self.read("fds").split(), ["0", "1", "2"])
                if want_std is not None:
                    self.assertEqual(self.read("std"), want_std)
                    self.assertEqual(r.stderr, b"")
                else:
                    self.assertLog(r.stderr, SUCCESS)


if __name__ == "__main__":
    unittest.main()

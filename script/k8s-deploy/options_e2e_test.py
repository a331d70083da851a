"""End-to-end runs of k8s-deploy with deployOptions, against a scripted
stand-in kubectl: the log, the command lines in order, what each option
stops, and that a parameter file whose options change nothing runs exactly
as one without them."""

import json
import os
import re
import signal
import stat
import unittest

from testing.sandbox import SandboxTestCase, info, log_pattern, raw

KUBECONFIG = "apiVersion: v1\nkind: Config\n"
PARAM_READ = info("get param successed!")
REPLACED = info("replace yml file successed")
APPLIED = info("k8s apply successed!")
ROLLED_OUT = info("k8s rollout successed!")
PREFIX = b"kubectl --kubeconfig /root/task/config -n "
SERVER_SIDE = b" --server-side --force-conflicts --field-manager=k8s-deploy"
LISTING = ["get", "deployments.apps,statefulsets.apps,daemonsets.apps,replicasets.apps,pods",
           "-o", "json"]

# The stand-in kubectl: what it does follows the plan file beside it, by
# subcommand; every call is recorded with its argv, the manifest it was
# given and, for a read, what its standard output was. A read prints the
# plan's "objects" (get -f), "listing" (a namespace's workloads and pods),
# "events" or "logs"; the one named by "hang" waits instead.
STUB = r"""#!/usr/bin/python3
import json, os, signal, stat, sys
here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "plan.json")) as f:
    plan = json.load(f)
args = sys.argv[1:]
record = {"argv": args}
if "-f" in args:
    path = args[args.index("-f") + 1]
    with open(0 if path == "-" else path, "rb", closefd=path != "-") as f:
        record["manifest"] = f.read().decode("utf-8", "surrogateescape")
code = 0
read = "objects" if "get" in args and "-f" in args else "events" if "events" in args \
    else "listing" if "get" in args else "logs" if "logs" in args else None
if read:
    st = os.fstat(1)
    record["stdout"] = {"regular": stat.S_ISREG(st.st_mode), "fifo": stat.S_ISFIFO(st.st_mode)}
    if plan.get("hang") == read:
        with open(os.path.join(here, "hung.pid"), "w") as f:
            f.write(str(os.getpid()))
    sys.stdout.write(plan.get(read, '{"kind":"List","items":[]}'))
    code = plan.get("get_exit", 0)
elif "--dry-run=server" in args:
    code = plan.get("dry_run_exit", 0)
else:
    code = plan.get("apply_exit", 0)
with open(os.path.join(here, "calls.log"), "a") as log:
    log.write(json.dumps(record) + "\n")
if read and plan.get("hang") == read:
    if "signal_program" in plan:  # the program's pid, as the sandbox's shell wrote it
        with open(os.path.join(here, "program.pid")) as f:
            os.kill(int(f.read()), plan["signal_program"])
    signal.pause()  # until the program's deadline, or the signal, ends us
sys.exit(code)
"""



def workload(kind, name, ready=True, ns="shop"):
    n = 1 if ready else 0
    return {"apiVersion": "apps/v1", "kind": kind, "metadata": {
        "name": name, "namespace": ns, "uid": name + "-uid", "generation": 1},
        "spec": {"replicas": 1}, "status": {
            "observedGeneration": 1, "replicas": 1, "updatedReplicas": 1, "readyReplicas": n,
            "availableReplicas": n, "currentRevision": "r", "updateRevision": "r"}}


def listed(*items):
    return json.dumps({"kind": "List", "apiVersion": "v1", "items": list(items)})


WORKLOADS = listed(workload("Deployment", "web"), {"apiVersion": "v1", "kind": "ConfigMap"},
                   workload("StatefulSet", "db"))
MANIFEST = "kind: Deployment\nimage: ${IMAGE}\nname: ${NAME}\n"


def quote(v):
    v = v if isinstance(v, bytes) else v.encode()
    return b"'" + v.replace(b"'", b"'\\''") + b"'"


def apply_line(ns="shop", path="app.yml", flags=b""):
    return PREFIX + quote(ns) + b" apply" + flags + b" -f " + quote(path)


# How the rollout wait reads the manifest's apps/v1 objects: as one JSON List.
APPS_OBJECTS = (b"""'jsonpath={"{\\"kind\\":\\""}{.kind}{"\\",\\"items\\":["}"""
                b"""{range .items[?(@.apiVersion=="apps/v1")]}{@}{","}{end}{"{}]}"}'""")


def get_line(ns="shop", path="app.yml"):
    return PREFIX + quote(ns) + b" get -f " + quote(path) + b" -o " + APPS_OBJECTS


def listing_line(ns="shop"):
    return PREFIX + quote(ns) + b" " + " ".join(LISTING).encode()


def param(options=None, env=(), namespace="shop", yaml_path="app.yml", **extra):
    p = {"authInfo": json.dumps({"config": KUBECONFIG}), "namespace": namespace,
         "yamlPath": yaml_path, "env": [{"type": "env", "key": k, "value": v} for k, v in env]}
    if options is not None:
        p["deployOptions"] = options
    p.update(extra)
    return p


class OptionsTestCase(SandboxTestCase):
    def setUp(self):
        super().setUp()
        path = os.path.join(self.box.bin_dir, "kubectl")
        with open(path, "w") as f:
            f.write(STUB)
        os.chmod(path, 0o755)
        self.plan({})
        self.manifest = os.path.join(self.box.work_dir, "app.yml")
        with open(self.manifest, "w") as f:
            f.write(MANIFEST)

    def plan(self, plan):
        with open(os.path.join(self.box.bin_dir, "plan.json"), "w") as f:
            json.dump(plan, f)

    def calls(self):
        path = os.path.join(self.box.bin_dir, "calls.log")
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return [json.loads(line) for line in f]

    def argv_lines(self):
        """Each call's argv as the shell line that made it would read."""
        return [[a.encode("utf-8", "surrogateescape") for a in c["argv"]] for c in self.calls()]

    def run_param(self, p, **kw):
        self.box.write_param(p)
        return self.box.run(**kw)


class NoOptionsTest(OptionsTestCase):
    def test_options_that_change_nothing_give_the_base_run(self):
        def outcome(p):
            for name in os.listdir(self.box.task_dir):
                os.unlink(self.box.task_path(name))
            with open(self.manifest, "w") as f:
                f.write(MANIFEST)
            log = os.path.join(self.box.bin_dir, "calls.log")
            if os.path.exists(log):
                os.unlink(log)
            r = self.run_param(p)
            with open(self.manifest, "rb") as f:
                text = f.read()
            files = sorted(os.listdir(self.box.task_dir))
            stderr = re.sub(rb"\d{4}-\d\d-\d\dT[0-9:.]+Z", b"TIME", r.stderr)
            return r.status, r.stdout, stderr, self.calls(), text, files

        env = [("IMAGE", "registry.local/web:1")]
        base = outcome(param(env=env))
        self.assertEqual(base[0], 0, base[2])
        for options in [None, {}, {"serverSide": False, "dryRunFirst": False,
                                   "placeholders": "keep", "allowPlaceholders": ["NAME"],
                                   "rolloutTimeout": None, "rolloutFailFast": True}]:
            p = param(env=env)
            p["deployOptions"] = options
            self.assertEqual(outcome(p), base, options)


class AllOptionsTest(OptionsTestCase):
    def test_all_four_in_order(self):
        self.plan({"objects": WORKLOADS})
        options = {"serverSide": True, "dryRunFirst": True, "placeholders": "fail",
                   "allowPlaceholders": ["NAME"], "rolloutTimeout": 60}
        r = self.run_param(param(options, env=[("IMAGE", "registry.local/web:2")]))
        self.assertEqual(r.status, 0, r.stderr)
        self.assertLog(r.stderr, log_pattern(
            PARAM_READ,
            info("deploy options: serverSide=true dryRunFirst=true placeholders=fail "
                 "allowPlaceholders=NAME rolloutTimeout=60s"),
            REPLACED,
            info(apply_line(path="-", flags=SERVER_SIDE + b" --dry-run=server")),
            info(apply_line(path="-", flags=SERVER_SIDE)),
            APPLIED,
            info(get_line()),
            ROLLED_OUT))
        self.assertEqual(r.stdout, b"")  # the object list went to the program
        calls = self.calls()
        self.assertEqual([c["argv"][4:] for c in calls], [
            ["apply", "--server-side", "--force-conflicts", "--field-manager=k8s-deploy",
             "--dry-run=server", "-f", "-"],
            ["apply", "--server-side", "--force-conflicts", "--field-manager=k8s-deploy",
             "-f", "-"],
            ["get", "-f", "app.yml", "-o", APPS_OBJECTS.decode()[1:-1]],
        ])
        filled = "kind: Deployment\nimage: registry.local/web:2\nname: ${NAME}\n"
        self.assertEqual([c["manifest"] for c in calls[:3]], [filled] * 3)
        # Read through a pipe: no file is left anywhere.
        self.assertEqual(calls[2]["stdout"], {"regular": False, "fifo": True})
        self.assertEqual(sorted(os.listdir(self.box.task_dir)), ["config", "param.txt"])

    def test_outside_words_stay_single_words(self):
        marker = os.path.join(self.box.work_dir, "pwned")  # the run's working directory
        ns, path = "it's; touch pwned", "$(touch pwned) `touch pwned`.yml"
        os.rename(self.manifest, os.path.join(self.box.work_dir, path))
        self.plan({"objects": listed(workload("Deployment", "web", False, "ns-from-cluster")),
                   "listing": listed(workload("Deployment", "web", True, "ns-from-cluster"))})
        r = self.run_param(param({"serverSide": True, "dryRunFirst": True, "rolloutTimeout": 60,
                                  "placeholders": "fail", "allowPlaceholders": ["IMAGE", "NAME"]},
                                 namespace=ns, yaml_path=path))
        self.assertEqual(r.status, 0, r.stderr)
        self.assertFalse(os.path.exists(marker))
        for argv in [c["argv"] for c in self.calls()]:
            self.assertEqual(argv[:3], ["--kubeconfig", "/root/task/config", "-n"])
        calls = self.calls()
        self.assertEqual([c["argv"][3] for c in calls], [ns, ns, ns, "ns-from-cluster"])
        self.assertEqual([c["argv"][-1] for c in calls[:2]], ["-", "-"])
        self.assertEqual(calls[2]["argv"][6], path)


class StopsTest(OptionsTestCase):
    """Each option's failure: its fatal line, and what did not happen."""

    def assertUntouched(self, before):
        st = os.stat(self.manifest)
        with open(self.manifest, "rb") as f:
            self.assertEqual((f.read(), st.st_ino, st.st_mtime_ns), before)

    def assertHungKubectlGone(self):
        """The waiting kubectl did not outlive the run (at most a zombie that
        its new parent has not reaped yet)."""
        with open(os.path.join(self.box.bin_dir, "hung.pid")) as f:
            pid = int(f.read())
        try:
            with open("/proc/%d/stat" % pid) as f:
                self.assertEqual(f.read().rsplit(")", 1)[1].split()[0], "Z")
        except FileNotFoundError:
            pass

    def manifest_state(self):
        st = os.stat(self.manifest)
        with open(self.manifest, "rb") as f:
            return f.read(), st.st_ino, st.st_mtime_ns

    def test_bad_options_stop_before_anything_is_written(self):
        cases = [
            ({"serverSide": "yes"}, "json: cannot unmarshal string into field "
                                    "DeployOptions.deployOptions.serverSide of type bool"),
            ({"rolloutTimeout": 0}, "deployOptions.rolloutTimeout takes whole seconds from 1 "
                                    "to 3600"),
            ([True], "json: cannot unmarshal array into field K8SDeployParam.deployOptions of "
                     "type DeployOptions"),
        ]
        for options, text in cases:
            r = self.run_param(param(options))
            self.assertEqual(r.status, 2)
            self.assertLog(r.stderr, log_pattern(
                PARAM_READ, fatal=("task param json unmarshal failed!", text)))
            self.assertFalse(os.path.exists(self.box.task_path("config")))
        self.assertEqual(self.calls(), [])

    def test_leftover_placeholders_stop_before_anything_is_written(self):
        before = self.manifest_state()
        cases = [
            ([("IMAGE", "web:1")], [], "${NAME}"),
            ([], [], "${IMAGE}, ${NAME}"),
            ([("NAME", "${IMAGE}")], ["NAME"], "${IMAGE}"),  # what a value brings in counts
        ]
        for env, allowed, left in cases:
            r = self.run_param(param({"placeholders": "fail", "allowPlaceholders": allowed},
                                     env=env))
            self.assertEqual(r.status, 2)
            described = "placeholders=fail" + (" allowPlaceholders=" + ",".join(allowed)
                                                if allowed else "")
            self.assertLog(r.stderr, log_pattern(
                PARAM_READ, info("deploy options: " + described),
                fatal=("unreplaced placeholders found!", left)))
            self.assertUntouched(before)
            self.assertFalse(os.path.exists(self.box.task_path("config")))
        self.assertEqual(self.calls(), [])

    def test_placeholders_check_only_reads_the_manifest(self):
        # The manifest's folder is read-only: without entries a passing
        # check and the apply need nothing but reading it.
        ro = "mount --bind {0} {0} && mount -o remount,bind,ro {0}".format(self.box.work_dir)
        before = self.manifest_state()
        for allowed, fatal in [(["IMAGE", "NAME"], None),
                               (["IMAGE"], ("unreplaced placeholders found!", "${NAME}"))]:
            r = self.run_param(param({"placeholders": "fail", "allowPlaceholders": allowed}),
                               before=ro)
            self.assertEqual(r.status, 0 if fatal is None else 2, r.stderr)
            tail = () if fatal else (info(apply_line(path="-")), APPLIED)
            self.assertLog(r.stderr, log_pattern(
                PARAM_READ, info("deploy options: placeholders=fail allowPlaceholders=" +
                                 ",".join(allowed)), *tail, fatal=fatal))
            self.assertUntouched(before)
        self.assertEqual(len(self.calls()), 1)

    def test_missing_manifest_under_placeholders_check(self):
        os.unlink(self.manifest)
        r = self.run_param(param({"placeholders": "fail"}))
        self.assertEqual(r.status, 2)
        self.assertLog(r.stderr, log_pattern(
            PARAM_READ, info("deploy options: placeholders=fail"),
            fatal=("get yml file content failed!",
                   "open app.yml: no such file or directory")))
        self.assertFalse(os.path.exists(self.box.task_path("config")))

    def test_failed_dry_run_applies_nothing(self):
        self.plan({"dry_run_exit": 1})
        r = self.run_param(param({"dryRunFirst": True}))
        self.assertEqual(r.status, 2)
        self.assertLog(r.stderr, log_pattern(
            PARAM_READ, info("deploy options: dryRunFirst=true"),
            info(apply_line(path="-", flags=b" --dry-run=server")),
            fatal=("k8s apply dry run failed!", "exit status 1")))
        self.assertEqual(len(self.calls()), 1)

    def test_failed_apply_waits_for_nothing(self):
        self.plan({"apply_exit": 1, "objects": WORKLOADS})
        r = self.run_param(param({"rolloutTimeout": 30}))
        self.assertEqual(r.status, 2)
        self.assertLog(r.stderr, log_pattern(
            PARAM_READ, info("deploy options: rolloutTimeout=30s"), info(apply_line()),
            fatal=("k8s apply failed!", "exit status 1")))
        self.assertEqual(len(self.calls()), 1)

    def test_rollout_failures(self):
        unready = listed(workload("Deployment", "web", False))
        cases = [
            # what kubectl does, the fatal text, the lines after the listing
            ({"objects": WORKLOADS, "get_exit": 1}, "exit status 1", []),
            ({"objects": '{"kind": "List", "items": ['}, "unexpected end of JSON input", []),
            # The budget of 1 s leaves no time for a second poll.
            ({"objects": unready, "listing": unready},
             "deployment.apps/web (shop): 0 of 1 updated replicas available after 1s",
             [listing_line(), PREFIX + b"'shop' get events --field-selector type=Warning -o json",
              b"deployment.apps/web (shop): 0 of 1 updated replicas available"]),
        ]
        for plan, text, lines in cases:
            self.plan(plan)
            r = self.run_param(param({"rolloutTimeout": 1}))
            self.assertEqual(r.status, 2)
            self.assertLog(r.stderr, log_pattern(
                PARAM_READ, info("deploy options: rolloutTimeout=1s"), info(apply_line()),
                APPLIED, info(get_line()), *[info(line) for line in lines],
                fatal=("k8s rollout failed!", text)))

    def test_rollout_past_the_budget_is_killed(self):
        unready = listed(workload("Deployment", "web", False))
        counts = "deployment.apps/web (shop): 0 of 1 updated replicas available after 1s"
        events = PREFIX + b"'shop' get events --field-selector type=Warning -o json"
        cases = [
            # what hangs, the lines after the first read, the fatal text
            ("objects", [], "signal: killed"),
            # The budget ends the wait with what was seen last, even where
            # the diagnostics' own reads hang; none starts once it is over.
            ("listing", [listing_line(), counts.rsplit(" after", 1)[0]], counts),
            ("events", [listing_line(), events, counts.rsplit(" after", 1)[0]], counts),
        ]
        for hang, lines, text in cases:
            self.plan({"objects": unready, "listing": unready, "hang": hang})
            r = self.run_param(param({"rolloutTimeout": 1}))
            self.assertEqual(r.status, 2)
            self.assertLog(r.stderr, log_pattern(
                PARAM_READ, info("deploy options: rolloutTimeout=1s"), info(apply_line()),
                APPLIED, info(get_line()), *[info(line) for line in lines],
                fatal=("k8s rollout failed!", text)))
            self.assertHungKubectlGone()
            self.assertEqual(sorted(os.listdir(self.box.task_dir)), ["config", "param.txt"])

    def test_signal_during_the_rollout_wait_ends_the_tree(self):
        unready = listed(workload("Deployment", "web", False))
        # Each termination signal amid the manifest's read leaves no file.
        for hang, signo in (("objects", signal.SIGTERM), ("objects", signal.SIGINT),
                            ("objects", signal.SIGHUP), ("listing", signal.SIGTERM)):
            self.plan({"objects": unready, "listing": unready, "hang": hang,
                       "signal_program": signo})
            pid_file = os.path.join(self.box.bin_dir, "program.pid")
            r = self.run_param(param({"rolloutTimeout": 600}),
                               before="echo $$ > '%s'" % pid_file)
            self.assertEqual(r.status, -signo, r.stderr)
            self.assertLog(r.stderr, log_pattern(
                PARAM_READ, info("deploy options: rolloutTimeout=600s"), info(apply_line()),
                APPLIED, info(get_line()), *([info(listing_line())] if hang == "listing" else [])))
            self.assertHungKubectlGone()
            self.assertEqual(sorted(os.listdir(self.box.task_dir)), ["config", "param.txt"])


if __name__ == "__main__":
    unittest.main()

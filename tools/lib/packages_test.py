"""Tests of tools/lib/packages.sh with stand-ins for dpkg-query and apt-get,
so that nothing on the machine is installed or removed."""

import os
import shutil
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
NOBODY = 65534

# Reports the packages named in $MISSING as not installed, every other one as
# installed; with the argument list of the real one.
FAKE_DPKG_QUERY = """#!/bin/sh
for p in $MISSING; do [ "$p" = "$3" ] && exit 1; done
printf 'install ok installed'
"""
# Records its arguments, one call a line, and succeeds (or fails on request).
FAKE_APT_GET = """#!/bin/sh
echo "$*" >>"$APT_LOG"
echo "apt-get's chatter"
[ -z "$APT_FAILS" ]
"""


class RequirePackagesTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="k8s-deploy-packages-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        os.chmod(self.dir, 0o755)
        for name, text in (("dpkg-query", FAKE_DPKG_QUERY), ("apt-get", FAKE_APT_GET)):
            path = os.path.join(self.dir, name)
            with open(path, "w") as f:
                f.write(text)
            os.chmod(path, 0o755)
        self.apt_log = os.path.join(self.dir, "apt.log")

    def run_script(self, missing, user=None, apt_fails=False, updated=False):
        # Two calls, as .ci/run's stages make them: apt-get update runs once.
        script = ('. %s/packages.sh; require_packages demo a b; require_packages demo c; '
                  'echo carried on' % HERE)
        env = {"PATH": self.dir + ":/usr/bin:/bin", "MISSING": " ".join(missing),
               "K8S_DEPLOY_DPKG_QUERY": os.path.join(self.dir, "dpkg-query"),
               "APT_LOG": self.apt_log, "APT_FAILS": "1" if apt_fails else ""}
        if updated:
            env["K8S_DEPLOY_APT_UPDATED"] = "1"
        argv = ["/bin/bash", "-c", script]
        if user is not None:
            argv = ["setpriv", "--reuid=%d" % user, "--regid=%d" % user, "--clear-groups"] + argv
        return subprocess.run(argv, env=env, capture_output=True, text=True,
                              stdin=subprocess.DEVNULL, cwd=self.dir)

    def apt_calls(self):
        if not os.path.exists(self.apt_log):
            return []
        with open(self.apt_log) as f:
            return f.read().splitlines()

    def test_nothing_missing_runs_nothing(self):
        r = self.run_script([])
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, "carried on\n", ""))
        self.assertEqual(self.apt_calls(), [])

    @unittest.skipUnless(os.geteuid() == 0, "installing needs root")
    def test_root_installs_with_one_line_and_one_update(self):
        r = self.run_script(["b", "c"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, "demo: installing missing Debian packages: b\n"
                                   "demo: installing missing Debian packages: c\n"
                                   "carried on\n")
        self.assertEqual(self.apt_calls(), [
            "-o DPkg::Lock::Timeout=300 update -q",
            "-o DPkg::Lock::Timeout=300 install -y -q --no-install-recommends b",
            "-o DPkg::Lock::Timeout=300 install -y -q --no-install-recommends c"])

    @unittest.skipUnless(os.geteuid() == 0, "installing needs root")
    def test_failed_install_shows_apt_and_stops(self):
        r = self.run_script(["a"], apt_fails=True, updated=True)
        self.assertEqual(r.returncode, 1)
        self.assertNotIn("carried on", r.stdout)
        self.assertIn("apt-get's chatter", r.stderr)
        self.assertTrue(r.stderr.endswith("demo: could not install: a (apt-get's output above)\n"),
                        r.stderr)
        self.assertEqual(len(self.apt_calls()), 1)  # no second update

    @unittest.skipUnless(os.geteuid() == 0, "switching to an ordinary user needs root")
    def test_ordinary_user_is_told_what_to_run_and_stops(self):
        r = self.run_script(["a", "b"], user=NOBODY)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout, "")
        self.assertEqual(r.stderr, "demo: missing Debian packages: a b\n"
                                   "demo: install them as root with: apt-get update && "
                                   "apt-get install -y --no-install-recommends a b\n")
        self.assertEqual(self.apt_calls(), [])


if __name__ == "__main__":
    unittest.main()

"""End-to-end runs of the file handling under faults: memory running out,
FIFOs, the kubeconfig as a fresh file, and a manifest write-back that keeps
links, attributes, holes and names, and never leaves a mix."""

import json
import os
import shlex
import stat
import unittest

from testing.sandbox import BINARY, SandboxTestCase, info, log_pattern, sanitized

PARAM_READ = info("get param successed!")
REPLACED = info("replace yml file successed")
APPLIED = info("k8s apply successed!")
OLD = b"kind: ConfigMap\ndata:\n  image: ${IMAGE}\n"
NEW = b"kind: ConfigMap\ndata:\n  image: nginx:1.27\n"
ENTRIES = [{"key": "IMAGE", "value": "nginx:1.27", "type": "env"}]
READ_FAILED = "get yml file content failed!"
WRITE_FAILED = "update yml file content failed!"
q = shlex.quote


def command(path):
    return "kubectl --kubeconfig /root/task/config -n 'ns' apply -f '%s'" % path


class FilesTestCase(SandboxTestCase):
    def setUp(self):
        super().setUp()
        self.box.fake_kubectl()
        self.manifest = os.path.join(self.box.work_dir, "app.yml")

    def write(self, path, data):
        with open(path, "wb") as f:
            f.write(data)

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def run_with(self, entries=ENTRIES, yaml_path="app.yml", config="cfg", **kw):
        p = {"authInfo": json.dumps({"config": config}), "namespace": "ns", "yamlPath": yaml_path,
             "env": entries}
        self.box.write_param(p)
        return self.box.run(**kw)

    def under(self, strace_args):
        """Runs the binary through strace with the given options."""
        wrapper = os.path.join(self.box.root, "under-strace")
        self.write(wrapper, ("#!/bin/sh\nexec /usr/bin/strace -f -qq -o /dev/null %s %s \"$@\"\n"
                             % (strace_args, q(BINARY))).encode())
        os.chmod(wrapper, 0o755)
        return {"K8S_DEPLOY_UNDER_TEST": wrapper}

    def assertSucceeds(self, result, yaml_path="app.yml"):
        self.assertEqual(result.status, 0, result.stderr)
        self.assertLog(result.stderr, log_pattern(PARAM_READ, REPLACED, info(command(yaml_path)),
                                                  APPLIED))

    def assertFatal(self, result, message, text, read=True):
        self.assertEqual(result.status, 2, result.stderr)
        self.assertLog(result.stderr, log_pattern(*([PARAM_READ] if read else []),
                                                  fatal=(message, text)))
        self.assertEqual(self.box.kubectl_calls(), [])


class MemoryAndFifoTest(FilesTestCase):
    def test_endless_or_peerless_inputs_end_with_the_fatal_line(self):
        fifo = os.path.join(self.box.root, "fifo")
        os.mkfifo(fifo)
        limit = "ulimit -v 262144"  # 256 MiB of address space
        cases = [
            # (param.txt links to, manifest, before, message, text, param read)
            ("/dev/zero", "app.yml", limit, "get param from file failed!",
             "read /root/task/param.txt: cannot allocate memory", False),
            (fifo, "app.yml", "", "get param from file failed!",
             "open /root/task/param.txt: no such device or address", False),
            (None, "/dev/zero", limit, READ_FAILED, "read /dev/zero: cannot allocate memory", True),
            (None, "/dev/full", limit, READ_FAILED, "read /dev/full: cannot allocate memory", True),
            (None, fifo, "", READ_FAILED, "open %s: no such device or address" % fifo, True),
        ]
        # AddressSanitizer reserves more address space than the limit allows.
        skip_limits = sanitized()
        for link, yaml_path, before, message, text, read in cases:
            if skip_limits and before:
                continue
            with self.subTest(param=link, manifest=yaml_path):
                if os.path.lexists(self.box.task_path("param.txt")):
                    os.remove(self.box.task_path("param.txt"))
                self.box.write_param({"authInfo": '{"config": "c"}', "namespace": "ns",
                                      "yamlPath": yaml_path, "env": ENTRIES})
                if link:
                    os.remove(self.box.task_path("param.txt"))
                    os.symlink(link, self.box.task_path("param.txt"))
                self.assertFatal(self.box.run(before=before, timeout=120), message, text, read)

    def test_kubeconfig_fifo_is_replaced_not_waited_for(self):
        os.mkfifo(self.box.task_path("config"))
        self.write(self.manifest, OLD)
        self.assertSucceeds(self.run_with())
        self.assertTrue(stat.S_ISREG(os.lstat(self.box.task_path("config")).st_mode))
        self.assertEqual(self.read(self.box.task_path("config")), b"cfg")


class KubeconfigTest(FilesTestCase):
    def setUp(self):
        super().setUp()
        self.write(self.manifest, OLD)
        self.config = self.box.task_path("config")

    def test_new_credentials_reach_no_earlier_owner_or_descriptor(self):
        self.write(self.config, b"old credentials")
        os.chmod(self.config, 0o644)
        os.chown(self.config, 1234, 1234)
        with open(self.config, "rb") as earlier:
            self.assertSucceeds(self.run_with(config="new secret"))
            self.assertEqual(earlier.read(), b"old credentials")
        st = os.stat(self.config)
        self.assertEqual((stat.S_IMODE(st.st_mode), st.st_uid, st.st_gid),
                         (0o600, os.geteuid(), os.getegid()))
        self.assertEqual(self.read(self.config), b"new secret")
        self.assertEqual(sorted(os.listdir(self.box.task_dir)), ["config", "param.txt"])

    def test_link_at_config_is_replaced_and_its_target_untouched(self):
        target = os.path.join(self.box.root, "elsewhere")
        self.write(target, b"not ours")
        os.symlink(target, self.config)
        self.assertSucceeds(self.run_with(config="new"))
        self.assertFalse(os.path.islink(self.config))
        self.assertEqual(self.read(self.config), b"new")
        self.assertEqual(self.read(target), b"not ours")

    def test_task_directory_refusing_new_files(self):
        # Then only a file of the running user is rewritten in place: here a
        # writable config bind-mounted into a read-only /root/task.
        source = os.path.join(self.box.root, "config-source")
        self.write(self.config, b"")  # the mount point
        before = ("mount -o remount,bind,ro /root/task; mount --bind %s /root/task/config"
                  % q(source))
        for owner, ok in [(os.geteuid(), True), (1234, False)]:
            with self.subTest(owner=owner):
                self.write(source, b"old")
                os.chmod(source, 0o644)
                os.chown(source, owner, owner)
                r = self.run_with(config="new", before=before)
                if ok:
                    self.assertSucceeds(r)
                    self.assertEqual(self.read(source), b"new")
                    self.assertEqual(stat.S_IMODE(os.stat(source).st_mode), 0o600)
                else:
                    self.assertEqual(r.status, 2)
                    self.assertLog(r.stderr, log_pattern(PARAM_READ, fatal=(
                        ".kubeconfig save to failed!",
                        "open /root/task/config: read-only file system")))
                    self.assertEqual(self.read(source), b"old")
                    self.assertEqual(len(self.box.kubectl_calls()), 1)

    def test_full_task_directory_leaves_the_old_file_whole(self):
        self.write(self.config, b"old")
        stash, snap = (os.path.join(self.box.root, n) for n in ("stash", "snap"))
        os.mkdir(stash)
        os.mkdir(snap)
        # A full tmpfs on /root/task holding param.txt and config.
        before = ("cp /root/task/* %s/; mount -t tmpfs -o size=64k,mode=0755 tmpfs /root/task; "
                  "cp %s/* /root/task/; dd if=/dev/zero of=/root/task/fill bs=4k 2>/dev/null "
                  "|| true" % (q(stash), q(stash)))
        after = "cp /root/task/config %s/; ls -A /root/task > %s/list" % (q(snap), q(snap))
        r = self.run_with(config="new " * 2000, before=before, after=after)
        self.assertFatal(r, ".kubeconfig save to failed!",
                         "write /root/task/config: no space left on device")
        self.assertEqual(self.read(os.path.join(snap, "config")), b"old")
        self.assertEqual(self.read(os.path.join(snap, "list")), b"config\nfill\nparam.txt\n")


class WriteBackTest(FilesTestCase):
    def test_identity_is_kept(self):
        other = os.path.join(self.box.work_dir, "other-name.yml")
        long_name = "m" * 255
        sparse = os.path.join(self.box.work_dir, "sparse.yml")
        self.write(self.manifest, OLD)
        os.link(self.manifest, other)
        os.setxattr(self.manifest, "user.origin", b"pipeline")
        with open(sparse, "wb") as f:
            f.write(OLD)
            f.seek(64 << 20)
            f.write(b"tail\n")
        self.write(os.path.join(self.box.work_dir, long_name), OLD)
        cases = [("app.yml", self.manifest, NEW), (long_name, None, NEW),
                 ("sparse.yml", sparse, NEW + b"\0" * ((64 << 20) - len(OLD)) + b"tail\n")]
        for yaml_path, path, want in cases:
            with self.subTest(path=yaml_path[:20]):
                self.assertSucceeds(self.run_with(yaml_path=yaml_path), yaml_path)
                self.assertEqual(self.read(os.path.join(self.box.work_dir, yaml_path)), want)
        self.assertEqual(self.read(other), NEW)  # both names: one file rewritten in place
        self.assertEqual(os.getxattr(self.manifest, "user.origin"), b"pipeline")
        self.assertEqual(sorted(os.listdir(self.box.work_dir)),
                         sorted(["app.yml", "other-name.yml", "sparse.yml", long_name]))

    def test_forty_links_are_followed_and_forty_one_refused(self):
        self.write(self.manifest, OLD)
        prev = "app.yml"
        for i in range(41):
            os.symlink(prev, os.path.join(self.box.work_dir, "l%d" % i))
            prev = "l%d" % i
        self.assertSucceeds(self.run_with(yaml_path="l39"), "l39")
        self.assertEqual(self.read(self.manifest), NEW)
        r = self.run_with(yaml_path="l40")
        self.assertEqual(r.status, 2)
        self.assertLog(r.stderr, log_pattern(PARAM_READ, fatal=(
            READ_FAILED, "open l40: too many levels of symbolic links")))
        self.assertEqual(len(self.box.kubectl_calls()), 1)

    def test_killed_write_back_leaves_nothing_behind(self):
        self.write(self.manifest, OLD)
        r = self.run_with(env=self.under("-e trace=writev -e inject=writev:signal=SIGKILL:when=1"))
        self.assertIn(r.status, (-9, 137))
        self.assertEqual(self.read(self.manifest), OLD)
        self.assertEqual(os.listdir(self.box.work_dir), ["app.yml"])

    def in_place(self, data, extra="", **kw):
        """Runs with app.yml bind-mounted from a file outside, so that rename is
        refused; returns the result and that file."""
        source = os.path.join(self.box.root, "mounted.yml")
        self.write(source, data)
        self.write(self.manifest, b"")
        before = "mount --bind %s %s" % (q(source), q(self.manifest)) + extra
        return self.run_with(before=before, **kw), source

    def test_io_error_on_the_second_in_place_write_restores_the_old_text(self):
        old = OLD + b"#" * (3 << 20)
        r, source = self.in_place(old, env=self.under(
            "-e trace=pwrite64 -e inject=pwrite64:error=EIO:when=2"))
        self.assertFatal(r, WRITE_FAILED, "write app.yml: input/output error")
        self.assertEqual(self.read(source), old)

    def test_in_place_when_the_directory_takes_no_new_file(self):
        small = os.path.join(self.box.work_dir, "small")
        os.mkdir(small)
        seed = os.path.join(self.box.root, "seed.yml")
        snapshot = os.path.join(self.box.root, "snapshot")
        old = OLD + b"#" * 20000 + b"\n"
        shorter = [{"key": "IMAGE", "value": "x", "type": "env"}]
        self.write(seed, old)
        cases = [
            # no free inodes; a full file system with a shorter text
            ("nr_inodes=3", "", shorter, old.replace(b"${IMAGE}", b"x")),
            ("size=64k", "; dd if=/dev/zero of=%s/fill bs=4k 2>/dev/null || true" % q(small),
             shorter, old.replace(b"${IMAGE}", b"x")),
        ]
        for opts, fill, entries, want in cases:
            with self.subTest(opts=opts):
                r = self.run_with(
                    entries, yaml_path="small/app.yml",
                    before="mount -t tmpfs -o %s tmpfs %s; cp %s %s/app.yml%s"
                           % (opts, q(small), q(seed), q(small), fill),
                    after="rm -rf %s; mkdir %s; cp %s/app.yml %s/" % (q(snapshot), q(snapshot), q(small),
                                                                      q(snapshot)))
                self.assertSucceeds(r, "small/app.yml")
                self.assertEqual(self.read(os.path.join(snapshot, "app.yml")), want)


if __name__ == "__main__":
    unittest.main()

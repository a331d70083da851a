"""End-to-end runs of the file handling under faults: memory running out,
FIFOs, the kubeconfig as a fresh file, and a manifest write-back that keeps
links, attributes and names, writes exactly the replaced bytes, and never
leaves a mix or a file of its own."""

import fcntl
import json
import os
import re
import shlex
import shutil
import signal
import stat
import struct
import subprocess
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
# A sanitizer build's leak check cannot run under ptrace; runs under strace
# that end normally go without it.
NO_LEAK_CHECK = {"ASAN_OPTIONS": "detect_leaks=0"}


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

    def run_with(self, entries=ENTRIES, yaml_path="app.yml", config="cfg", options=None, **kw):
        p = {"authInfo": json.dumps({"config": config}), "namespace": "ns", "yamlPath": yaml_path,
             "env": entries}
        if options is not None:
            p["deployOptions"] = options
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
        # Its one fsync: the new text is written, the file not yet named.
        r = self.run_with(env=self.under("-e trace=fsync -e inject=fsync:signal=SIGKILL:when=1"))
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
        # The first block of the new text is over the old one when the
        # second fails; the old text is written back.
        old = OLD + b"#" * (3 << 20)
        r, source = self.in_place(old, env=self.under(
            "-P %s -e trace=pwrite64 -e inject=pwrite64:error=EIO:when=2" % q(self.manifest)))
        self.assertFatal(r, WRITE_FAILED, "write app.yml: input/output error")
        self.assertEqual(self.read(source), old)

    def test_write_errors_that_persist_say_the_manifest_is_not_intact(self):
        # Writing the old text back fails too: the fatal line must not read
        # like a clean restore.
        old = OLD + b"#" * (3 << 20)
        r, source = self.in_place(old, env=self.under(
            "-P %s -e trace=pwrite64 -e inject=pwrite64:error=EIO:when=2+" % q(self.manifest)))
        self.assertFatal(r, WRITE_FAILED,
                         "write app.yml: input/output error, and writing the old text back failed "
                         "too: app.yml may be left partly rewritten")
        self.assertNotEqual(self.read(source), old)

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


def acl(*entries):
    """A POSIX ACL as the system.posix_acl_* attributes hold it: (tag, perm,
    id) entries after a version header."""
    return struct.pack("<I", 2) + b"".join(struct.pack("<HHI", *e) for e in entries)


NO_ID = 0xFFFFFFFF
USER_OBJ, USER, GROUP_OBJ, MASK, OTHER = 0x01, 0x02, 0x04, 0x10, 0x20


class WriteBackFaultTest(FilesTestCase):
    """Faults a hostile run produces around the write-back, each set up the
    way it happens: every case must end with the exact text or the step's
    fatal line, and leave no file of ours behind."""

    def test_exact_text_whatever_the_shape_of_the_file(self):
        # A file ending in a hole is written out dense with exactly its bytes.
        head = b"a: ${X}\n"
        cases = [
            ("one entry", [{"key": "X", "value": "v", "type": "env"}], b"a: v\n"),
            ("no placeholder used", [{"key": "Y", "value": "v", "type": "env"}], head),
            ("only unknown types", [{"key": "X", "value": "v", "type": "other"}], head),
        ]
        for name, entries, new_head in cases:
            with self.subTest(name):
                with open(self.manifest, "wb") as f:
                    f.write(head)
                    f.truncate(1 << 20)
                self.assertSucceeds(self.run_with(entries))
                self.assertEqual(self.read(self.manifest), new_head + b"\0" * ((1 << 20) - len(head)))

    def test_fifo_with_a_writer_that_leaves(self):
        # The shell holds a reader, so the writer's line waits in the FIFO
        # after it has gone; the program must read to the end before it
        # opens the FIFO for writing, or its own writer keeps the end away.
        fifo = os.path.join(self.box.work_dir, "app.yml")
        os.mkfifo(fifo)
        with open(os.path.join(self.box.bin_dir, "kubectl"), "w") as f:
            f.write("#!/bin/sh\nexit 0\n")  # reading the FIFO would wait for a writer
        before = "printf '%%s' %s > %s & exec 3< %s" % (q(OLD.decode()), q(fifo), q(fifo))
        self.assertSucceeds(self.run_with(before=before, timeout=30))
        self.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode))

    def test_proc_links_denote_the_open_file(self):
        # /dev/stdin on a deleted file, and on a pipe: written as the file it
        # denotes, nothing created beside.
        wrapper = os.path.join(self.box.root, "from-pipe")
        self.write(wrapper, ("#!/bin/sh\nprintf '%%s' %s | exec %s \"$@\"\n"
                             % (q(OLD.decode()), q(BINARY))).encode())
        os.chmod(wrapper, 0o755)
        cases = [
            ("deleted file", {}, "exec 0< %s; rm %s" % (q(self.manifest), q(self.manifest))),
            ("pipe", {"K8S_DEPLOY_UNDER_TEST": wrapper}, ""),
        ]
        for name, env, before in cases:
            with self.subTest(name):
                self.write(self.manifest, OLD)
                if not before:
                    os.remove(self.manifest)
                open(self.box._kubectl_log, "w").close()
                self.assertSucceeds(self.run_with(yaml_path="/dev/stdin", env=env, before=before),
                                    "/dev/stdin")
                self.assertEqual(os.listdir(self.box.work_dir), [])
                self.assertEqual(self.box.kubectl_calls()[0]["manifest"], NEW)

    def test_identity_is_exactly_the_old_files(self):
        # An inherited default ACL granting uid 1000 is removed; a file
        # capability and set-id bits survive, since they are applied after
        # the last write.
        os.setxattr(self.box.work_dir, "system.posix_acl_default",
                    acl((USER_OBJ, 7, NO_ID), (USER, 7, 1000), (GROUP_OBJ, 5, NO_ID),
                        (MASK, 7, NO_ID), (OTHER, 5, NO_ID)))
        self.write(self.manifest, OLD)
        for name in os.listxattr(self.manifest):
            os.removexattr(self.manifest, name)
        os.chmod(self.manifest, 0o640)
        capable = os.path.join(self.box.work_dir, "capable.yml")
        self.write(capable, OLD)
        os.chown(capable, 1000, 1000)
        os.chmod(capable, 0o6755)
        for name in os.listxattr(capable):
            os.removexattr(capable, name)
        cap = b"\x01\x00\x00\x02\x00\x20\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
        os.setxattr(capable, "security.capability", cap)
        cases = [("app.yml", 0o640, 0, []), ("capable.yml", 0o6755, 1000, ["security.capability"])]
        for yaml_path, mode, owner, attrs in cases:
            with self.subTest(yaml_path):
                self.assertSucceeds(self.run_with(yaml_path=yaml_path), yaml_path)
                path = os.path.join(self.box.work_dir, yaml_path)
                st = os.stat(path)
                self.assertEqual(self.read(path), NEW)
                self.assertEqual((stat.S_IMODE(st.st_mode), st.st_uid), (mode, owner))
                self.assertEqual(sorted(os.listxattr(path)), attrs)
        self.assertEqual(os.getxattr(capable, "security.capability"), cap)

    def test_termination_signal_during_the_in_place_copy_waits_for_a_whole_text(self):
        # A second name forces the copy in place; the signal comes as the
        # second block is written, and takes effect once the copy is done.
        old = OLD + b"#" * (4 << 20) + b"\n"
        other = os.path.join(self.box.work_dir, "other.yml")
        for sig in ("SIGTERM", "SIGINT", "SIGHUP", "SIGQUIT"):
            with self.subTest(sig):
                for path in (self.manifest, other):
                    if os.path.exists(path):
                        os.remove(path)
                self.write(self.manifest, old)
                os.link(self.manifest, other)
                r = self.run_with(env=self.under(
                    "-P %s -e trace=pwrite64 -e inject=pwrite64:signal=%s:when=2"
                    % (q(self.manifest), sig)))
                self.assertEqual(r.status, -getattr(signal, sig), r.stderr)
                self.assertEqual(self.read(self.manifest), old.replace(b"${IMAGE}", b"nginx:1.27"))
                self.assertEqual(self.box.kubectl_calls(), [])

    def test_close_failing_before_the_rename_leaves_the_old_kubeconfig(self):
        # The close that fails is the one after the kubeconfig's file is
        # named: counted in a first run, since the loader's closes come first.
        config = self.box.task_path("config")
        self.write(config, b"old")
        self.write(self.manifest, OLD)
        log = os.path.join(self.box.root, "strace.log")
        wrapper = os.path.join(self.box.root, "count-closes")
        self.write(wrapper, ("#!/bin/sh\nexec /usr/bin/strace -f -qq -o %s -e trace=close,linkat %s\n"
                             % (q(log), q(BINARY))).encode())
        os.chmod(wrapper, 0o755)
        self.assertSucceeds(self.run_with(config="new", env={"K8S_DEPLOY_UNDER_TEST": wrapper,
                                                             **NO_LEAK_CHECK}))
        with open(log) as f:
            calls = [line.split()[1].split("(")[0] for line in f if "(" in line]
        closes = calls[:calls.index("linkat")].count("close") + 1
        self.write(config, b"old")
        os.remove(self.box._kubectl_log)
        r = self.run_with(config="new", env=self.under(
            "-e trace=close -e inject=close:error=EIO:when=%d" % closes))
        self.assertFatal(r, ".kubeconfig save to failed!",
                         "close /root/task/config: input/output error")
        self.assertEqual(self.read(config), b"old")
        self.assertEqual(sorted(os.listdir(self.box.task_dir)), ["config", "param.txt"])

    def test_a_killed_runs_named_file_is_removed_by_the_next(self):
        # Killed between naming the kubeconfig's file and renaming it: the
        # README's window. Only our own names of our own user go.
        self.write(self.manifest, OLD)
        r = self.run_with(env=self.under("-e trace=rename -e inject=rename:signal=SIGKILL:when=1"))
        self.assertEqual(r.status, -9)
        left = [n for n in os.listdir(self.box.task_dir) if n.startswith(".k8s-deploy-")]
        self.assertEqual(len(left), 1)
        self.assertEqual(self.read(self.box.task_path(left[0])), b"cfg")
        kept = [".k8s-deploy-short", ".k8s-deploy-ABCDEF", ".k8s-deploy-other"]
        for name in kept + [".k8s-deploy-abc123"]:
            self.write(os.path.join(self.box.work_dir, name), b"x")
        os.chown(os.path.join(self.box.work_dir, ".k8s-deploy-other"), 1234, 1234)
        os.rename(os.path.join(self.box.work_dir, ".k8s-deploy-other"),
                  os.path.join(self.box.work_dir, ".k8s-deploy-othr12"))
        kept[2] = ".k8s-deploy-othr12"
        # A live run's named file, older than this run but still held open
        # (and so locked) by that run, here the test itself, stays.
        kept.append(".k8s-deploy-live12")
        live = os.path.join(self.box.work_dir, kept[-1])
        self.write(live, b"x")
        with open(live, "rb") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            self.assertSucceeds(self.run_with())
        self.assertEqual(sorted(os.listdir(self.box.task_dir)), ["config", "param.txt"])
        self.assertEqual(sorted(os.listdir(self.box.work_dir)), sorted(["app.yml"] + kept))

    def test_append_only_directories_get_the_file_in_place(self):
        # On ext4, where chattr +a works: no name made there could be removed.
        image = os.path.join(self.box.root, "ext4.img")
        with open(image, "wb") as f:
            f.truncate(16 << 20)
        subprocess.run(["mkfs.ext4", "-q", "-F", image], check=True, capture_output=True)
        small = os.path.join(self.box.work_dir, "small")
        os.mkdir(small)
        stash, snap = (os.path.join(self.box.root, n) for n in ("stash", "snap"))
        os.mkdir(stash)
        self.write(os.path.join(stash, "app.yml"), OLD)
        self.write(self.box.task_path("config"), b"old")
        for mounted in ("/root/task", small):
            with self.subTest(mounted):
                self.write(os.path.join(small, "app.yml"), OLD)
                shutil.rmtree(snap, ignore_errors=True)
                os.mkdir(snap)
                before = ("cp /root/task/config /root/task/param.txt %s/app.yml %s/; "
                          "mount -o loop %s %s; cp %s/* %s/; chattr +a %s"
                          % (small, stash, q(image), mounted, q(stash), mounted, mounted))
                after = ("cp /root/task/config %s/app.yml %s/; ls -A %s > %s/list; umount %s"
                         % (small, q(snap), mounted, q(snap), mounted))
                r = self.run_with(yaml_path="small/app.yml", config="new", before=before,
                                  after=after)
                self.assertSucceeds(r, "small/app.yml")
                self.assertEqual(self.read(os.path.join(snap, "config")), b"new")
                self.assertEqual(self.read(os.path.join(snap, "app.yml")), NEW)
                self.assertEqual(self.read(os.path.join(snap, "list")),
                                 b"app.yml\nconfig\nlost+found\nparam.txt\n")

    def test_no_place_to_stage_leaves_the_manifest_untouched(self):
        # The manifest's file system has no inode left and /root/task (ext4,
        # append-only) takes no new file either; the kubeconfig, our own
        # file, is rewritten in place.
        image = os.path.join(self.box.root, "ext4.img")
        with open(image, "wb") as f:
            f.truncate(16 << 20)
        subprocess.run(["mkfs.ext4", "-q", "-F", image], check=True, capture_output=True)
        small = os.path.join(self.box.work_dir, "small")
        stash, snap = (os.path.join(self.box.root, n) for n in ("stash", "snap"))
        for d in (small, stash, snap):
            os.mkdir(d)
        self.write(os.path.join(stash, "app.yml"), OLD)
        self.write(self.box.task_path("config"), b"old")
        before = ("cp /root/task/config /root/task/param.txt %s/; mount -o loop %s /root/task; "
                  "cp %s/config %s/param.txt /root/task/; chattr +a /root/task; "
                  "mount -t tmpfs -o nr_inodes=2 tmpfs %s; cp %s/app.yml %s/"
                  % (q(stash), q(image), q(stash), q(stash), q(small), q(stash), q(small)))
        after = ("cp /root/task/config %s/app.yml %s/; ls -A /root/task %s > %s/list"
                 % (q(small), q(snap), q(small), q(snap)))
        r = self.run_with(yaml_path="small/app.yml", config="new", before=before, after=after)
        self.assertFatal(r, WRITE_FAILED, "write small/app.yml: no space left on device")
        self.assertEqual(self.read(os.path.join(snap, "app.yml")), OLD)
        self.assertEqual(self.read(os.path.join(snap, "config")), b"new")
        self.assertNotIn(b".k8s-deploy-", self.read(os.path.join(snap, "list")))

    def test_memory_running_out_in_the_manifest_step_names_the_file(self):
        # A sweep of address-space limits around what the run needs: each
        # ends whole or with a fatal line, and one in the manifest's step
        # reads as the file error it is.
        if sanitized():
            return  # AddressSanitizer reserves more address space than the limits
        self.write(self.manifest, OLD + b"#" * (1 << 20))
        with open(os.path.join(self.box.bin_dir, "kubectl"), "w") as f:
            f.write("#!/bin/sh\nexit 0\n")  # small enough to start under the limits
        # (starting kubectl under the same limit may fail in its turn)
        allowed = {"get param from file failed!", "task param json unmarshal failed!",
                   ".kubeconfig save to failed!", READ_FAILED, "k8s apply failed!"}
        seen = set()
        # With "fail" the manifest's text is read, replaced and checked
        # before the kubeconfig: the same step, the same text, also when the
        # replaced text is what outgrows the limit.
        long_value = [{"key": "IMAGE", "value": "x" * 80, "type": "env"}]
        runs = [(kib, options) for options in (None, {"placeholders": "fail"})
                for kib in range(1024, 16384, 256)]
        for kib, options in runs:
            with self.subTest(kib=kib, options=options):
                if options:
                    self.write(self.manifest, b"${IMAGE}\n" * 100000)
                r = self.run_with(long_value if options else ENTRIES, options=options,
                                  before="ulimit -v %d" % kib)
                fatal = re.search(rb"\t([^\n]*failed!):([^\n]*)\n", r.stderr)
                if r.status == 0 or r.status == 127 or not fatal:
                    continue  # whole, or the loader could not even start it
                self.assertEqual(r.status, 2, r.stderr)
                step, text = fatal.group(1).decode(), fatal.group(2).decode()
                self.assertIn(step, allowed, r.stderr)
                if step == READ_FAILED:
                    self.assertEqual(text, "read app.yml: cannot allocate memory")
                    seen.add(bool(options))
        self.assertEqual(seen, {False, True}, "a limit reached the manifest's step in each form")

    def test_read_error_late_in_the_manifest_comes_before_a_bad_artifact(self):
        # The file is read whole before any entry is decoded, so a read that
        # fails anywhere in it names the read, not the artifact.
        self.write(self.manifest, OLD + b"#" * (1 << 20))
        entries = ENTRIES + [{"key": "A", "value": "not json", "type": "artifact"}]
        r = self.run_with(entries, env=self.under(
            "-P %s -e trace=read -e inject=read:error=EIO:when=2" % q(self.manifest)))
        self.assertFatal(r, READ_FAILED, "read app.yml: input/output error")


class OtherPathsTest(FilesTestCase):
    """The paths a run takes without root's privileges, and on a file system
    without unnamed files."""

    def test_run_as_another_user(self):
        # A group the user is not in cannot be given to the new file, so that
        # file is rewritten in place; set-id bits of the user's own file
        # survive the rename.
        uid = 1000
        os.chmod(self.box.root, 0o755)
        for d in (self.box.task_dir, self.box.work_dir):
            os.chown(d, uid, uid)
        open(self.box._kubectl_log, "w").close()
        os.chown(self.box._kubectl_log, uid, uid)
        wrapper = os.path.join(self.box.root, "as-user")
        self.write(wrapper, ("#!/bin/sh\nexec setpriv --reuid %d --regid %d --clear-groups %s\n"
                             % (uid, uid, q(BINARY))).encode())
        os.chmod(wrapper, 0o755)
        cases = [
            # (group, bits, renamed)
            (uid, 0o644, True),
            (0, 0o664, False),
            (uid, 0o6755, True),
        ]
        for gid, mode, renamed in cases:
            with self.subTest(gid=gid, mode=oct(mode)):
                self.write(self.manifest, OLD)
                os.chown(self.manifest, uid, gid)
                os.chmod(self.manifest, mode)
                before = os.stat(self.manifest).st_ino
                self.box.write_param({"authInfo": '{"config": "c"}', "namespace": "ns",
                                      "yamlPath": "app.yml", "env": ENTRIES})
                os.chown(self.box.task_path("param.txt"), uid, uid)
                r = self.box.run(env={"K8S_DEPLOY_UNDER_TEST": wrapper}, before="chmod 755 /root")
                self.assertSucceeds(r)
                st = os.stat(self.manifest)
                self.assertEqual(self.read(self.manifest), NEW)
                self.assertEqual((st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)), (uid, gid, mode))
                self.assertEqual(st.st_ino != before, renamed)
                self.assertEqual(os.stat(self.box.task_path("config")).st_uid, uid)
                self.assertEqual(sorted(os.listdir(self.box.work_dir)), ["app.yml"])

    def test_named_through_proc_where_an_empty_path_is_refused(self):
        # Kernels before 6.10 refuse linkat(AT_EMPTY_PATH) without
        # CAP_DAC_READ_SEARCH: every first attempt fails, the /proc name is
        # used instead, for the kubeconfig and the manifest alike.
        self.write(self.manifest, OLD)
        r = self.run_with(env={**NO_LEAK_CHECK, **self.under(
            "-e trace=linkat -e inject=linkat:error=ENOENT:when=1+2")})
        self.assertSucceeds(r)
        self.assertEqual(self.read(self.manifest), NEW)
        self.assertEqual(self.read(self.box.task_path("config")), b"cfg")
        self.assertEqual(os.listdir(self.box.work_dir), ["app.yml"])
        self.assertEqual(sorted(os.listdir(self.box.task_dir)), ["config", "param.txt"])

    def test_named_file_where_unnamed_ones_are_refused(self):
        # The file system's refusal of O_TMPFILE, made for the manifest's
        # directory and /root/task only (the kubeconfig's named file is made
        # just as the run starts, and is not mistaken for a leftover).
        self.write(self.manifest, OLD)
        r = self.run_with(yaml_path=self.manifest, env={**NO_LEAK_CHECK, **self.under(
            "-P %s -P /root/task -e trace=openat -e inject=openat:error=EOPNOTSUPP"
            % q(self.box.work_dir))})
        self.assertSucceeds(r, self.manifest)
        self.assertEqual(self.read(self.manifest), NEW)
        self.assertEqual(os.listdir(self.box.work_dir), ["app.yml"])
        self.assertEqual(self.read(self.box.task_path("config")), b"cfg")
        self.assertEqual(sorted(os.listdir(self.box.task_dir)), ["config", "param.txt"])


if __name__ == "__main__":
    unittest.main()

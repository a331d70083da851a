"""End-to-end runs of the manifest placeholder substitution and its write-back."""

import json
import os
import shlex
import stat
import unittest

from testing.sandbox import SandboxTestCase, info, log_pattern

PARAM_READ = info("get param successed!")
REPLACED = info("replace yml file successed")
APPLIED = info("k8s apply successed!")
MANIFEST = b"\xef\xbb\xbfkind: ConfigMap\r\ndata:\r\n  image: ${IMAGE}\r\n  tag: ${TAG}\r\n  raw: \xff\xfe\r\n"
REWRITTEN = b"\xef\xbb\xbfkind: ConfigMap\r\ndata:\r\n  image: nginx\r\n  tag: reg/app:7\r\n  raw: \xff\xfe\r\n"
ENTRIES = [
    {"key": "IMAGE", "value": "nginx", "type": "env"},
    {"key": "TAG", "value": json.dumps({"nameResult": "reg/app:7", "id": "9"}), "type": "artifact"},
]


def command(path):
    return "kubectl --kubeconfig /root/task/config -n 'ns' apply -f '%s'" % path


class PlaceholderTest(SandboxTestCase):
    def setUp(self):
        super().setUp()
        self.box.fake_kubectl()
        self.manifest = os.path.join(self.box.work_dir, "app.yml")

    def write_manifest(self, data=MANIFEST, path=None):
        with open(path or self.manifest, "wb") as f:
            f.write(data)

    def read_manifest(self, path=None):
        with open(path or self.manifest, "rb") as f:
            return f.read()

    def run_with(self, env, yaml_path="app.yml", **kw):
        p = {"authInfo": json.dumps({"config": "cfg"}), "namespace": "ns", "yamlPath": yaml_path}
        if env != "absent":
            p["env"] = env
        self.box.write_param(p)
        return self.box.run(**kw)

    def assertSucceeds(self, result, yaml_path="app.yml"):
        self.assertEqual(result.status, 0, result.stderr)
        self.assertLog(result.stderr, log_pattern(PARAM_READ, REPLACED, info(command(yaml_path)),
                                                  APPLIED))

    def assertFatal(self, result, message, text):
        self.assertEqual(result.status, 2)
        self.assertLog(result.stderr, log_pattern(PARAM_READ, fatal=(message, text)))
        self.assertEqual(self.box.kubectl_calls(), [])

    def test_entries_are_applied_and_kubectl_sees_the_result(self):
        self.write_manifest()
        self.assertSucceeds(self.run_with(ENTRIES))
        self.assertEqual(self.read_manifest(), REWRITTEN)
        self.assertEqual(self.box.kubectl_calls()[0]["manifest"], REWRITTEN)

    def test_no_entries_leaves_manifest_alone(self):
        for env in ["absent", None, []]:
            # Missing manifest: not read, and kubectl still runs.
            r = self.run_with(env, yaml_path="missing.yml")
            self.assertEqual(r.status, 0, r.stderr)
            self.assertLog(r.stderr, log_pattern(PARAM_READ, info(command("missing.yml")), APPLIED))
        self.assertEqual(len(self.box.kubectl_calls()), 3)
        self.assertFalse(os.path.exists(os.path.join(self.box.work_dir, "missing.yml")))

    def test_unknown_types_only_rewrite_the_same_bytes(self):
        self.write_manifest()
        before = os.stat(self.manifest).st_ino
        self.assertSucceeds(self.run_with([{"key": "IMAGE", "value": "x", "type": "ENV"},
                                           {"key": "TAG", "value": "{", "type": " artifact"}]))
        self.assertEqual(self.read_manifest(), MANIFEST)
        self.assertNotEqual(os.stat(self.manifest).st_ino, before)  # it was written back

    def test_parameter_file_of_many_megabytes(self):
        # 60,000 entries (about 6 MB): the records get a heap of their own, and
        # the braces in the first value make the entries run as sequential stages.
        entries = [{"key": "K%d" % i, "value": "v%d-" % (i % 7) + "x" * 60, "type": "env"}
                   for i in range(60000)]
        entries[0]["value"] = "{first}"
        self.write_manifest(b"a: ${K0}\nb: ${K59999}\nc: ${K60000}\n")
        self.assertSucceeds(self.run_with(entries))
        self.assertEqual(self.read_manifest(),
                         b"a: {first}\nb: v2-" + b"x" * 60 + b"\nc: ${K60000}\n")

    def test_read_failures(self):
        os.mkdir(os.path.join(self.box.work_dir, "dir.yml"))
        cases = [("missing.yml", "open missing.yml: no such file or directory"),
                 ("", "open : no such file or directory"),
                 ("dir.yml", "read dir.yml: is a directory")]
        for path, text in cases:
            with self.subTest(path=path):
                self.assertFatal(self.run_with(ENTRIES, yaml_path=path),
                                 "get yml file content failed!", text)

    def test_bad_artifact_after_env_entries_keeps_old_content(self):
        self.write_manifest()
        r = self.run_with(ENTRIES[:1] + [{"key": "NOT_USED", "value": '{"id": 1}', "type": "artifact"}])
        self.assertFatal(r, "get upstream artifact failed!",
                         "json: cannot unmarshal number into field Artifact.id of type string")
        self.assertEqual(self.read_manifest(), MANIFEST)

    def test_mode_and_owner_are_kept(self):
        self.write_manifest()
        os.chmod(self.manifest, 0o640)
        os.chown(self.manifest, 1234, 4321)
        self.assertSucceeds(self.run_with(ENTRIES))
        st = os.stat(self.manifest)
        self.assertEqual((stat.S_IMODE(st.st_mode), st.st_uid, st.st_gid), (0o640, 1234, 4321))
        self.assertEqual(self.read_manifest(), REWRITTEN)
        self.assertEqual(sorted(os.listdir(self.box.work_dir)), ["app.yml"])

    def test_symlinked_manifest_stays_a_link(self):
        real = os.path.join(self.box.root, "real.yml")
        self.write_manifest(path=real)
        os.symlink(real, self.manifest)
        self.assertSucceeds(self.run_with(ENTRIES))
        self.assertTrue(os.path.islink(self.manifest))
        self.assertEqual(self.read_manifest(real), REWRITTEN)

    def test_read_only_manifest_fails_in_opening(self):
        self.write_manifest()
        m = shlex.quote(self.manifest)
        r = self.run_with(ENTRIES, before="mount --bind %s %s; mount -o remount,bind,ro %s" % (m, m, m))
        self.assertFatal(r, "update yml file content failed!", "open app.yml: read-only file system")
        self.assertEqual(self.read_manifest(), MANIFEST)

    def test_bind_mounted_manifest_is_rewritten_in_place(self):
        source = os.path.join(self.box.root, "mounted.yml")
        self.write_manifest(path=source)
        self.write_manifest(b"")  # the mount point
        r = self.run_with(ENTRIES, before="mount --bind %s %s" % (shlex.quote(source),
                                                                   shlex.quote(self.manifest)))
        self.assertSucceeds(r)
        self.assertEqual(self.read_manifest(source), REWRITTEN)
        self.assertEqual(self.box.kubectl_calls()[0]["manifest"], REWRITTEN)

    def test_directory_refusing_new_files_is_rewritten_in_place(self):
        source = os.path.join(self.box.root, "writable.yml")
        self.write_manifest(path=source)
        self.write_manifest(b"")  # the mount point
        d, m, src = (shlex.quote(p) for p in (self.box.work_dir, self.manifest, source))
        # The directory is read-only; the manifest in it is a writable file.
        r = self.run_with(ENTRIES, before="mount --bind %s %s; mount -o remount,bind,ro %s; "
                                          "mount --bind %s %s" % (d, d, d, src, m))
        self.assertSucceeds(r)
        self.assertEqual(self.read_manifest(source), REWRITTEN)

    def test_text_that_does_not_fit_leaves_old_content(self):
        small = os.path.join(self.box.work_dir, "small")
        os.mkdir(small)
        snapshot = os.path.join(self.box.root, "snapshot")
        old = b"a: ${BIG}\n" + b"#" * 40000 + b"\n"
        self.write_manifest(old, path=os.path.join(self.box.root, "seed.yml"))
        q = shlex.quote
        r = self.run_with(
            [{"key": "BIG", "value": "x" * 60000, "type": "env"}], yaml_path="small/app.yml",
            before="mount -t tmpfs -o size=64k tmpfs %s; cp %s %s/app.yml"
                   % (q(small), q(os.path.join(self.box.root, "seed.yml")), q(small)),
            after="mkdir %s; cp -a %s/. %s/" % (q(snapshot), q(small), q(snapshot)))
        self.assertFatal(r, "update yml file content failed!",
                         "write small/app.yml: no space left on device")
        self.assertEqual(os.listdir(snapshot), ["app.yml"])
        self.assertEqual(self.read_manifest(os.path.join(snapshot, "app.yml")), old)


if __name__ == "__main__":
    unittest.main()

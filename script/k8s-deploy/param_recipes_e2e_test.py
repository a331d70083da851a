"""The README's two recipes for a parameter file, run as written there on a
kubeconfig with quotes, backslashes, non-ASCII text and CRLF line ends: the
program must write that kubeconfig back byte for byte and fill the
manifest from the recipes' entries. Also the README's lines for running the
binary by hand, inside a namespace of the test's own, and its table of fatal
lines against the texts the sources can produce."""

import os
import re
import shlex
import subprocess
import tempfile
import unittest

from testing.sandbox import BINARY, Sandbox, SandboxTestCase, info, log_pattern, require_program

REPO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
README = os.path.join(REPO, "README.md")

# Everything the escaping has to carry: `"` and `\` (twice escaped inside
# authInfo), a literal "\n", a tab, Latin, CJK and an emoji beyond the BMP
# (which json.dumps writes as a surrogate pair), and one CRLF line.
KUBECONFIG = (
    'apiVersion: v1\n'
    'kind: Config\n'
    'clusters:\n'
    '- name: "prod \\"eu\\""\n'
    '  cluster: {server: "https://k8s.example.test:6443"}\r\n'
    'users:\n'
    '- name: "José 中文 🚀"\n'
    '  user:\n'
    '    token: "s3cret"\n'
    '    password: C:\\temp\\n\tnot a line break\n'
).encode()
MANIFEST = b"replicas: ${REPLICAS}\nimage: ${IMAGE}\n"
FILLED = b"replicas: 3\nimage: registry.local/shop:41\n"
RUN_LOG = log_pattern(
    info("get param successed!"), info("replace yml file successed"),
    info("kubectl --kubeconfig /root/task/config -n 'shop' apply -f 'deploy/app.yml'"),
    info("k8s apply successed!"))


def recipe(starting):
    """The README's ```sh block whose first line starts with `starting`."""
    with open(README, encoding="utf-8") as f:
        blocks = re.findall(r"^```sh\n(.*?)^```$", f.read(), re.M | re.S)
    found = [b for b in blocks if b.startswith(starting)]
    if len(found) != 1:
        raise AssertionError("README has %d sh blocks starting %r" % (len(found), starting))
    return found[0]


class ParamRecipesTest(SandboxTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        require_program("jq", os.environ.get("PATH", ""))

    def make_param(self, script):
        """Runs a recipe in a folder holding ./kubeconfig; returns param.txt."""
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "kubeconfig"), "wb") as f:
                f.write(KUBECONFIG)
            # The python3 of the recipe is the system's (the first on PATH may be a slow shim).
            os.symlink("/usr/bin/python3", os.path.join(folder, "python3"))
            env = {"PATH": folder + ":/usr/bin:/bin", "LC_ALL": "C.UTF-8"}
            made = subprocess.run(["/bin/bash", "-euc", script], cwd=folder, env=env,
                                  capture_output=True, stdin=subprocess.DEVNULL)
            self.assertEqual(made.returncode, 0, made.stderr)
            with open(os.path.join(folder, "param.txt"), "rb") as f:
                return f.read()

    def write_manifest(self, box):
        os.mkdir(os.path.join(box.work_dir, "deploy"))
        with open(os.path.join(box.work_dir, "deploy", "app.yml"), "wb") as f:
            f.write(MANIFEST)

    def test_each_recipe_carries_the_kubeconfig_byte_for_byte(self):
        for name, starting in (("jq", "jq -n --rawfile"), ("python3", "python3 - ")):
            with self.subTest(recipe=name), Sandbox() as box:
                box.fake_kubectl()
                box.write_param(self.make_param(recipe(starting)))
                self.write_manifest(box)

                r = box.run()
                self.assertEqual(r.status, 0, r.stderr)
                self.assertLog(r.stderr, RUN_LOG)
                with open(box.task_path("config"), "rb") as f:
                    self.assertEqual(f.read(), KUBECONFIG)
                [call] = box.kubectl_calls()
                self.assertEqual(call["kubeconfig"], KUBECONFIG)
                self.assertEqual(call["manifest"], FILLED)

    def test_by_hand_lines_keep_the_machines_root_task_out(self):
        # The lines run in a namespace of the test's own whose /root is a
        # tmpfs holding a stand-in for the machine's /root/task: they must
        # leave it as it was, and still run the program on run/task.
        block = recipe("mkdir -p run/task")
        shown = '"$PWD/build/release/script/k8s-deploy/k8s-deploy"'
        self.assertIn(shown, block)
        block = block.replace(shown, shlex.quote(BINARY))
        self.box.fake_kubectl()
        self.write_manifest(self.box)
        with open(os.path.join(self.box.work_dir, "param.txt"), "wb") as f:
            f.write(self.make_param(recipe("jq -n --rawfile")))
        outer = "\n".join([
            "set -e",
            "mount -t tmpfs -o size=1m,mode=0700 tmpfs /root",
            "mkdir /root/task && echo machine >/root/task/param.txt",
            "cd " + shlex.quote(self.box.work_dir),
            'status=0; /bin/bash -euc "$1" 2>run.log || status=$?',
            'test "$(ls -A /root/task)" = param.txt && test "$(cat /root/task/param.txt)" = machine',
            "exit $status",
        ])
        r = subprocess.run(["unshare", "-m", "--propagation", "private", "/bin/sh", "-c", outer,
                            "sh", block],
                           env={"PATH": self.box.bin_dir + ":/usr/sbin:/usr/bin:/sbin:/bin",
                                "TZ": "UTC"},
                           capture_output=True, stdin=subprocess.DEVNULL, timeout=60)
        with open(os.path.join(self.box.work_dir, "run.log"), "rb") as f:
            stderr = f.read()
        self.assertEqual(r.returncode, 0, stderr + r.stderr)
        self.assertLog(stderr, RUN_LOG)
        config = os.path.join(self.box.work_dir, "run", "task", "config")
        with open(config, "rb") as f:
            self.assertEqual(f.read(), KUBECONFIG)
        self.assertEqual(os.stat(config).st_mode & 0o777, 0o600)
        [call] = self.box.kubectl_calls()
        self.assertEqual(call["manifest"], FILLED)


# Where the fatal lines' texts are made, and how to pick them out: each
# string literal the pattern's group holds is, trimmed, one text.
TEXT_SOURCES = [
    ("script/k8s-deploy/k8s-deploy.cc", r'CheckErr\((?:[^;"]|"[^"]*"(?!\)))*,\s*("[^"]+")\)'),
    ("script/k8s-deploy/options/rollout.cc", r'CheckErr\((?:[^;"]|"[^"]*"(?!\)))*,\s*("[^"]+")\)'),
    ("script/k8s-deploy/options/deploy_options.cc", r'\bError\(("[^;]*)\);'),
    ("script/k8s-deploy/options/staged_apply.cc", r'push_back\(\s*\{("[^"]+")'),
    ("platform/base/replace_file.cc", r'\bError\(err.text\(\) \+ ("[^;]*)\);'),
    ("platform/json/json.cc", r'Fail\(([^;]*)\);'),
    ("platform/json/json.cc", r'\bError\(("[^;]*)\);'),
    ("platform/json/json.cc", r'\b(?:text|place) = ("[^;]*);'),
    ("platform/process/process.cc", r'\bError\(("[^;]*)\);'),
    ("platform/process/process.cc", r'\bErrnoError\(("[^"]*")'),
    ("platform/process/process.cc", r'\btext = ("[^;]*);'),
    ("platform/process/look_path.cc", r'LookupError\(name, ("[^;]*)\);'),
    ("platform/process/look_path.cc", r'\btext = ("[^;]*);'),
]


class FailureTableTest(unittest.TestCase):
    def test_the_table_names_every_text_a_fatal_line_can_hold(self):
        with open(README, encoding="utf-8") as f:
            readme = f.read()
        table = readme.split("\n## When a run fails\n", 1)[1].split("\n## ", 1)[0]
        # The options' own rows live beside their description.
        with open(os.path.join(REPO, "DEPLOY-OPTIONS.md"), encoding="utf-8") as f:
            table += f.read().split("\n## When an option's step fails\n", 1)[1].split("\n## ")[0]
        for path, pattern in TEXT_SOURCES:
            with open(os.path.join(REPO, path), encoding="utf-8") as f:
                source = f.read()
            texts = [literal.encode().decode("unicode_escape").strip()
                     for group in re.findall(pattern, source)
                     for literal in re.findall(r'"((?:[^"\\]|\\.)*)"', group)]
            self.assertTrue(texts, "no texts found in %s with %r" % (path, pattern))
            for text in texts:
                with self.subTest(source=path, text=text):
                    self.assertIn(text, table)


if __name__ == "__main__":
    unittest.main()

"""End-to-end runs of k8s-deploy: parameters, kubeconfig, the apply command."""

import json
import os
import stat
import unittest

from testing.sandbox import SandboxTestCase, UNSET, info, log_pattern, raw

KUBECONFIG = 'apiVersion: v1\nkind: Config\nclusters:\n- name: "c"\n  cluster: {server: "https://k"}\n'
PARAM_READ = info("get param successed!")
UNMARSHAL = "task param json unmarshal failed!"


def command(ns, path):
    def quote(v):
        return b"'" + v.replace(b"'", b"'\\''") + b"'"
    return b"kubectl --kubeconfig /root/task/config -n " + quote(ns) + b" apply -f " + quote(path)


def param(namespace="prod", yaml_path="app.yml", config=KUBECONFIG, **extra):
    p = {"serviceAuthId": "42", "authInfo": json.dumps({"config": config}),
         "kubectlVersion": "1.20", "namespace": namespace, "yamlPath": yaml_path}
    p.update(extra)
    return p


class ApplyTest(SandboxTestCase):
    def test_successful_run(self):
        self.box.write_param(param())
        self.box.fake_kubectl(stdout=b"configmap/x created\n", stderr=b"kubectl note\n")
        r = self.box.run(args=["--ignored", "arguments"])
        self.assertEqual(r.status, 0, r.stderr)
        self.assertLog(r.stderr, log_pattern(
            PARAM_READ, info(command(b"prod", b"app.yml")), raw("kubectl note\n"),
            info("k8s apply successed!")))
        self.assertEqual(r.stdout, b"configmap/x created\n")
        [call] = self.box.kubectl_calls()
        self.assertEqual(call["argv"], [b"--kubeconfig", b"/root/task/config", b"-n", b"prod",
                                        b"apply", b"-f", b"app.yml"])
        self.assertEqual(call["kubeconfig"], KUBECONFIG.encode())
        with open(self.box.task_path("config"), "rb") as f:
            self.assertEqual(f.read(), KUBECONFIG.encode())
        self.assertEqual(stat.S_IMODE(os.stat(self.box.task_path("config")).st_mode), 0o600)

    def test_hostile_values_reach_kubectl_as_one_argument(self):
        marker = os.path.join(self.box.root, "pwned")
        values = ["", "a b", "it's", "''", 'say "hi"', "x;touch " + marker, "$(touch %s)" % marker,
                  "`touch %s`" % marker, "line1\nline2", "back\\slash", "$HOME", "-n", "é\u00a0ü"]
        self.box.fake_kubectl()
        for value in values:
            self.box.write_param(param(namespace=value, yaml_path=value + ".yml"))
            r = self.box.run()
            self.assertEqual(r.status, 0, r.stderr)
            ns, path = value.encode(), (value + ".yml").encode()
            self.assertLog(r.stderr, log_pattern(PARAM_READ, info(command(ns, path)),
                                                 info("k8s apply successed!")))
            self.assertEqual(self.box.kubectl_calls()[-1]["argv"][3], ns)
            self.assertEqual(self.box.kubectl_calls()[-1]["argv"][6], path)
        self.assertEqual(len(self.box.kubectl_calls()), len(values))
        self.assertFalse(os.path.exists(marker))

    def test_loose_kubeconfig_is_tightened(self):
        path = self.box.task_path("config")
        with open(path, "w") as f:
            f.write("an older and much longer kubeconfig text")
        os.chmod(path, 0o644)
        self.box.write_param(param(config="short"))
        self.box.fake_kubectl()
        self.assertEqual(self.box.run().status, 0)
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
        with open(path, "rb") as f:
            self.assertEqual(f.read(), b"short")

    def test_deep_values_under_unknown_keys_are_skipped(self):
        p = json.dumps(param())
        self.box.write_param('{"deep": %s%s, %s' % ("[" * 10000, "]" * 10000, p[1:]))
        self.box.fake_kubectl()
        r = self.box.run()
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(self.box.kubectl_calls()[0]["argv"][3], b"prod")

    def test_missing_config_key_gives_empty_kubeconfig(self):
        for auth in ["{}", "null", '{"other":1}', '{"config":null}']:
            p = param()
            p["authInfo"] = auth
            self.box.write_param(p)
            self.box.fake_kubectl()
            r = self.box.run()
            self.assertEqual(r.status, 0, (auth, r.stderr))
            self.assertEqual(self.box.kubectl_calls()[-1]["kubeconfig"], b"")

    def test_kubectl_failure_is_fatal_and_keeps_kubeconfig(self):
        self.box.write_param(param())
        self.box.fake_kubectl(exit_code=1, stderr=b"error: forbidden\n")
        r = self.box.run()
        self.assertEqual(r.status, 2)
        self.assertLog(r.stderr, log_pattern(
            PARAM_READ, info(command(b"prod", b"app.yml")), raw("error: forbidden\n"),
            fatal=("k8s apply failed!", "exit status 1")))
        self.assertTrue(os.path.exists(self.box.task_path("config")))

    def test_no_shell_on_path(self):
        self.box.write_param(param())
        self.box.fake_kubectl()
        for path in [self.box.bin_dir, "", UNSET]:
            r = self.box.run(path=path)
            self.assertEqual(r.status, 2)
            self.assertLog(r.stderr, log_pattern(
                PARAM_READ, info(command(b"prod", b"app.yml")),
                fatal=("k8s apply failed!", 'exec: "sh": executable file not found in $PATH')))
        self.assertEqual(self.box.kubectl_calls(), [])


class ParamFailureTest(SandboxTestCase):
    def assertFails(self, content, message, text, read=True):
        if content is not None:
            self.box.write_param(content)
        self.box.fake_kubectl()
        r = self.box.run()
        self.assertEqual(r.status, 2)
        parts = [PARAM_READ] if read else []
        self.assertLog(r.stderr, log_pattern(*parts, fatal=(message, text)))
        self.assertFalse(os.path.exists(self.box.task_path("config")))
        self.assertEqual(self.box.kubectl_calls(), [])

    def test_missing_parameter_file(self):
        self.assertFails(None, "get param from file failed!",
                         "open /root/task/param.txt: no such file or directory", read=False)

    def test_parameter_file_is_a_directory(self):
        os.mkdir(self.box.task_path("param.txt"))
        self.assertFails(None, "get param from file failed!",
                         "read /root/task/param.txt: is a directory", read=False)

    def test_decoding_failures(self):
        once_escaped = '{"authInfo": "{\\"config\\": \\"a\\nb\\"}"}'
        cases = [
            ("", "unexpected end of JSON input"),
            (" \n\t ", "unexpected end of JSON input"),
            ("\ufeff" + json.dumps(param()), "invalid character 'ï' looking for beginning of value"),
            ("null", "unexpected end of JSON input"),
            ("{}", "unexpected end of JSON input"),
            ('{"authInfo": ""}', "unexpected end of JSON input"),
            ("[1]", "json: cannot unmarshal array into value of type K8SDeployParam"),
            ('"text"', "json: cannot unmarshal string into value of type K8SDeployParam"),
            ("7", "json: cannot unmarshal number into value of type K8SDeployParam"),
            ('{"authInfo": {"config": "x"}}',
             "json: cannot unmarshal object into field K8SDeployParam.authInfo of type string"),
            ('{"namespace": 1, "yamlPath": true}',
             "json: cannot unmarshal number into field K8SDeployParam.namespace of type string"),
            (once_escaped, "invalid character '\\n' in string literal"),
            ('{"authInfo": "[]"}', "json: cannot unmarshal array into value of type AuthConfig"),
            ('{"namespace": "x",}', "invalid character '}' looking for beginning of object key string"),
            ('{"ignored": %s%s}' % ("[" * 10001, "]" * 10001), "exceeded max depth"),
        ]
        for content, text in cases:
            with self.subTest(content=content):
                self.assertFails(content, UNMARSHAL, text)

    def test_kubeconfig_path_is_a_directory(self):
        os.mkdir(self.box.task_path("config"))
        self.box.write_param(param())
        self.box.fake_kubectl()
        r = self.box.run()
        self.assertEqual(r.status, 2)
        self.assertLog(r.stderr, log_pattern(PARAM_READ, fatal=(
            ".kubeconfig save to failed!", "open /root/task/config: is a directory")))
        self.assertEqual(self.box.kubectl_calls(), [])


if __name__ == "__main__":
    unittest.main()

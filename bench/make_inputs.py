#!/usr/bin/python3
"""Writes the benchmark inputs into DIR, the same bytes on every run.

Each case gets its own folder: task/param.txt (the parameter file), the
manifest named by its yamlPath, manifest.orig (the manifest before the run),
the expected results: expected.yaml (the manifest after it) and
expected.config (the kubeconfig), and replace.py, the python3 reference. The placeholders are replaced entry by
entry, in list order, exactly as the program does; none of the values holds
"${", so the expected texts do not depend on that order.
"""

import json
import os
import sys

KUBECONFIG = "".join(
    ["apiVersion: v1\nkind: Config\nclusters:\n- name: bench\n  cluster:\n"
     "    server: https://127.0.0.1:6443\n"
     "    certificate-authority-data: " + "QkVOQ0g" * 200 + "\n"
     "users:\n- name: bench\n  user:\n    token: " + "t0k3n" * 20 + "\n"
     "contexts:\n- name: bench\n  context: {cluster: bench, user: bench}\n"
     "current-context: bench\n"])

IMAGE = "registry.local/shop/web:2.4.1"


def manifest(size, placeholders, spacing):
    """`size` bytes of YAML with placeholders[i % n] every `spacing` bytes."""
    line = b"    - name: web\n      image: registry.local/shop:1\n"
    parts, length, i = [], 0, 0
    while length < size:
        if placeholders and length >= (i + 1) * spacing:
            hit = b"      image: ${" + placeholders[i % len(placeholders)].encode() + b"}\n"
            parts.append(hit)
            length += len(hit)
            i += 1
        parts.append(line)
        length += len(line)
    return b"".join(parts)[:size]


def replaced(text, entries):
    for e in entries:
        value = e["value"]
        if e["type"] == "artifact":
            value = json.loads(value)["nameResult"]
        elif e["type"] != "env":
            continue
        text = text.replace(("${" + e["key"] + "}").encode(), value.encode())
    return text


# The python3 reference of the manifest cases: read, one bytes.replace per
# entry, write. Run as: python3 replace.py IN OUT.
REFERENCE = """import sys
pairs = %r
data = open(sys.argv[1], "rb").read()
for key, value in pairs:
    data = data.replace(key, value)
open(sys.argv[2], "wb").write(data)
"""


def write_case(root, name, text, entries, manifest_name="manifest.yaml"):
    case = os.path.join(root, name)
    os.makedirs(os.path.join(case, "task"), exist_ok=True)
    param = {
        "serviceAuthId": "bench",
        "authInfo": json.dumps({"config": KUBECONFIG}),
        "kubectlVersion": "v1.28",
        "namespace": "bench",
        "yamlPath": os.path.join(case, manifest_name),
    }
    if entries is not None:
        param["env"] = entries
    with open(os.path.join(case, "task", "param.txt"), "w") as f:
        json.dump(param, f)
    for file_name, data in (("manifest.orig", text), (manifest_name, text),
                            ("expected.yaml", replaced(text, entries or []))):
        with open(os.path.join(case, file_name), "wb") as f:
            f.write(data)
    with open(os.path.join(case, "expected.config"), "w") as f:
        f.write(KUBECONFIG)
    pairs = [(("${" + e["key"] + "}").encode(), e["value"].encode())
             for e in entries or [] if e["type"] == "env"]
    with open(os.path.join(case, "replace.py"), "w") as f:
        f.write(REFERENCE % pairs)


def main(root):
    # The small run: no entries, so the manifest is neither read nor written.
    write_case(root, "small", b"kind: ConfigMap\n", None)

    # A typical run: 16 KiB, 20 env entries and one artifact entry.
    keys = ["KEY_%02d" % i for i in range(20)] + ["IMAGE"]
    entries = [{"key": k, "value": "value-%02d" % i, "type": "env"} for i, k in enumerate(keys[:20])]
    entries.append({"key": "IMAGE", "type": "artifact", "value": json.dumps(
        {"id": "41", "name": "web", "path": "/", "type": "docker", "nameResult": IMAGE, "key": "k"})})
    write_case(root, "typical", manifest(16 << 10, keys, 512), entries)

    # 64 MiB, one key, 16,000 hits.
    size = 64 << 20
    write_case(root, "large1", manifest(size, ["IMAGE"], size // 16001),
               [{"key": "IMAGE", "value": IMAGE, "type": "env"}])

    # 16 MiB, 100 distinct keys, a hit every 4 KiB: plain values, and the
    # same with braces in the first value, whose inserted text every later
    # entry must search too.
    keys = ["KEY_%03d" % i for i in range(100)]
    entries = [{"key": k, "value": "v%d-" % i + "x" * (i % 40), "type": "env"}
               for i, k in enumerate(keys)]
    text = manifest(16 << 20, keys, 4096)
    write_case(root, "keys100", text, entries)
    entries[0]["value"] = "{v0}"
    write_case(root, "keys100s", text, entries)

    # 20,000 independent entries, all used, values as long as the keys:
    # about 180 KB of manifest, one placeholder a line.
    keys = ["K%04x" % i for i in range(20000)]
    entries = [{"key": k, "value": "v%04x" % i, "type": "env"} for i, k in enumerate(keys)]
    write_case(root, "env20k", "".join("${%s}\n" % k for k in keys).encode(), entries)

    # A 10 MB parameter file with 100,000 entries; a small manifest that
    # uses the first and the last of them.
    entries = []
    for i in range(100000):
        value = "registry.local/team-%03d/service-%06d:1.%d.%d-build" % (i % 1000, i, i % 7, i % 13)
        if i % 100 == 0:
            value += " \"quoted\" caf\u00e9\n"
        entries.append({"key": "KEY_%06d" % i, "value": value, "type": "env"})
    text = b"image: ${KEY_000000}\nsidecar: ${KEY_099999}\n" + manifest(1024, None, 0)
    write_case(root, "param10m", text, entries)


if __name__ == "__main__":
    main(sys.argv[1])

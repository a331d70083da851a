#!/usr/bin/python3
"""Writes the benchmark inputs into DIR, the same bytes on every run.

Each case gets its own folder: task/param.txt (the parameter file), the
manifest named by its yamlPath, manifest.orig (the manifest before the run),
the expected results: expected.yaml (the manifest after it) and
expected.config (the kubeconfig), and replace.py, the python3 reference.
The placeholders are replaced entry by entry, in list order, as the program
does. In the usual cases no value holds "${", so the expected texts do not
depend on that order; the hostile shapes (values that chain into later
placeholders, runs of "$", near misses) depend on it.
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
    """The in-order passes, as replace.py runs them."""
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
    # The same with each placeholder after a "$", as in "$${KEY_001}".
    entries[0]["value"] = "v0-"
    write_case(root, "keys100d", text.replace(b"${", b"$${"), entries)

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

    # The largest real install manifests' size: 2 MiB, 20 keys.
    keys = ["KEY_%02d" % i for i in range(20)]
    write_case(root, "mid2m", manifest(2 << 20, keys, 4096),
               [{"key": k, "value": "value-%02d" % i, "type": "env"} for i, k in enumerate(keys)])

    # Hostile shapes, each against python3's in-order bytes.replace loop.
    env = lambda pairs: [{"key": k, "value": v, "type": "env"} for k, v in pairs]
    # 40,000 entries each used once, and one short key.
    keys = ["K%04x" % i for i in range(40000)]
    write_case(root, "shortkey", "".join("${%s}\n" % k for k in keys + ["A"]).encode(),
               env([(k, "v" + k) for k in keys] + [("A", "a")]))
    # 16 MiB of "$${K", 100 keys: one empty, 99 K<i>.
    write_case(root, "dollark", b"$${K" * (4 << 20),
               env([("", "empty")] + [("K%d" % i, "v%d" % i) for i in range(99)]))
    # 1 MiB with 100,000 entries whose values chain into later placeholders,
    # in runs of 100.
    keys = ["K%05d" % i for i in range(100000)]
    pairs = [(k, "${%s}" % keys[i + 1] if i % 100 != 99 else "v%d" % i) for i, k in enumerate(keys)]
    text = "".join("a: ${%s}\n" % keys[i * 7919 % 100000] for i in range((1 << 20) // 12)).encode()
    write_case(root, "chain100k", text[:1 << 20], env(pairs))
    # 1 MiB of "$", 10,000 keys.
    write_case(root, "dollars", b"$" * (1 << 20), env(("K%d" % i, "v") for i in range(10000)))
    # 16 MiB, 100 keys, each value the next placeholder.
    keys = ["KEY_%03d" % i for i in range(100)]
    pairs = [(k, "${%s}" % keys[i + 1] if i < 99 else "last") for i, k in enumerate(keys)]
    write_case(root, "chain16m", manifest(16 << 20, keys, 4096), env(pairs))
    # 16 MiB of near misses of 100 keys sharing their first 200 bytes.
    stem = "P" * 200
    write_case(root, "nearmiss", (b"${" + stem.encode() + b"x}\n") * ((16 << 20) // 205),
               env((stem + "%02d" % i, "v%d" % i) for i in range(100)))
    # 16 MiB, 100 keys of about 100 bytes, a hit every 4 KiB.
    keys = ["LONG_KEY_%03d_" % i + "x" * (90 + i) for i in range(100)]
    write_case(root, "longkeys", manifest(16 << 20, keys, 4096),
               env((k, "v%d" % i) for i, k in enumerate(keys)))
    # 16 MiB of "${K<i>}", half of them keys of the list of 100.
    write_case(root, "dense", "".join("${K%d}" % (i % 200) for i in range(3 << 20)).encode()[:16 << 20],
               env(("K%d" % i, "value-%d" % i) for i in range(100)))


if __name__ == "__main__":
    main(sys.argv[1])

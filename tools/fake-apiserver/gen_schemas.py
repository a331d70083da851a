#!/usr/bin/python3
"""Writes schema_table.json, the schemas of the built-in kinds the stand-in
serves, from a published Kubernetes OpenAPI v2 document.

The source is Kubernetes v1.21.2's api/openapi-spec/swagger.json in the
protobuf form that kustomize's kyaml package vendors
(kyaml/openapi/kubernetesapi/v1_21_2/swagger.pb) and every kubectl from 1.27
to 1.33 carries gzip-compressed; this script finds it in a kubectl binary:

  gen_schemas.py /usr/lib/google-cloud-sdk/bin/kubectl.1.33 > schema_table.json

The table keeps, of every definition the served kinds reach, what kubectl
and the server read: $ref, type, format, items, properties,
additionalProperties and the x-kubernetes-* extensions (descriptions are
left out), for the kinds of kinds.BUILTIN that v1.21 has. Kinds newer than 1.21 are derived from the definitions they were
promoted from, with the same fields (RENAMED)."""

import json
import re
import sys
import zlib

import kinds

# Definition prefixes of kinds served at a newer version than v1.21 has,
# and the version whose definitions they kept when promoted (autoscaling/v2
# went GA in 1.23 with the fields of v2beta2).
RENAMED = {"io.k8s.api.autoscaling.v2.": "io.k8s.api.autoscaling.v2beta2."}
# The extensions kubectl and the server read (the group-version-kind ones
# are made anew from the table of kinds).
EXTENSIONS = ("x-kubernetes-list-type", "x-kubernetes-list-map-keys",
              "x-kubernetes-map-type", "x-kubernetes-patch-merge-key",
              "x-kubernetes-patch-strategy", "x-kubernetes-int-or-string",
              "x-kubernetes-preserve-unknown-fields", "x-kubernetes-embedded-resource")

def _fields(data):
    """(field number, wire type, value) of each field of a protobuf message."""
    at = 0
    while at < len(data):
        key, at = _varint(data, at)
        number, wire = key >> 3, key & 7
        if wire == 0:
            value, at = _varint(data, at)
        elif wire == 2:
            size, at = _varint(data, at)
            value, at = data[at:at + size], at + size
        elif wire == 1:
            value, at = data[at:at + 8], at + 8
        elif wire == 5:
            value, at = data[at:at + 4], at + 4
        else:
            raise ValueError("wire type %d" % wire)
        yield number, wire, value


def _varint(data, at):
    n = shift = 0
    while True:
        b = data[at]
        at += 1
        n |= (b & 0x7F) << shift
        shift += 7
        if not b & 0x80:
            return n, at


def _named(data):
    name = value = None
    for number, _, v in _fields(data):
        if number == 1:
            name = v.decode()
        elif number == 2:
            value = v
    return name, value


def schema(data):
    """The JSON form of a gnostic openapi_v2.Schema message (the fields this
    table keeps; see the generated openapiv2.proto for the numbers)."""
    out = {}
    for number, _, v in _fields(data):
        if number == 1:
            out["$ref"] = v.decode()
        elif number == 2:
            out["format"] = v.decode()
        elif number == 21:  # AdditionalPropertiesItem: schema=1, boolean=2
            for n, _, w in _fields(v):
                out["additionalProperties"] = schema(w) if n == 1 else bool(w)
        elif number == 22:  # TypeItem: repeated value=1
            types = [w.decode() for _, _, w in _fields(v)]
            out["type"] = types[0] if len(types) == 1 else types
        elif number == 23:  # ItemsItem: repeated schema=1
            out["items"] = schema(next(w for _, _, w in _fields(v)))
        elif number == 25:  # Properties: repeated NamedSchema
            out["properties"] = {n: schema(s) for n, s in
                                 (_named(w) for _, _, w in _fields(v))}
        elif number == 31:  # NamedAny: name=1, value=Any{yaml=2}
            name, value = _named(v)
            if name in EXTENSIONS:
                text = next(w for n, _, w in _fields(value) if n == 2).decode()
                out[name] = _yaml_value(text)
    return out


def _yaml_value(text):
    """The few YAML shapes the extensions take: a scalar or a list of scalars."""
    lines = [l for l in text.splitlines() if l.strip()]
    if lines and all(l.startswith("- ") for l in lines):
        return [_scalar(l[2:]) for l in lines]
    if len(lines) == 1 and lines[0].startswith("- "):
        return [_scalar(lines[0][2:])]
    if text.strip().startswith("-"):
        raise ValueError("unexpected YAML %r" % text)
    return _scalar(text.strip())


def _scalar(text):
    if text in ("true", "false"):
        return text == "true"
    return text.strip("'\"")


def document(binary):
    """The definitions of the embedded document, by name, and its version."""
    with open(binary, "rb") as f:
        data = f.read()
    for found in re.finditer(b"\x1f\x8b\x08", data):
        try:
            raw = zlib.decompressobj(31).decompress(data[found.start():], 64 << 20)
        except zlib.error:
            continue
        if b"io.k8s.api.apps.v1.DeploymentSpec" not in raw:
            continue
        version, definitions = None, {}
        for number, _, v in _fields(raw):
            if number == 2:  # Info: version=2
                version = next(w.decode() for n, _, w in _fields(v) if n == 2)
            elif number == 9:  # Definitions: repeated NamedSchema
                for _, _, w in _fields(v):
                    name, s = _named(w)
                    definitions[name] = schema(s)
        return version, definitions
    raise SystemExit("no embedded OpenAPI document in %s" % binary)


def main(argv):
    version, definitions = document(argv[1])
    for new, old in RENAMED.items():
        for name in list(definitions):
            if name.startswith(old):
                text = json.dumps(definitions[name]).replace(old, new)
                definitions[new + name[len(old):]] = json.loads(text)
    keep, todo = {}, [k.schema_name for k in kinds.BUILTIN if k.schema_name in definitions]
    while todo:
        name = todo.pop()
        if name in keep:
            continue
        keep[name] = definitions[name]
        todo += re.findall(r'"#/definitions/([^"]+)"', json.dumps(definitions[name]))
    json.dump({"source": "Kubernetes %s api/openapi-spec/swagger.json (as kustomize's "
                         "kyaml/openapi/kubernetesapi/v1_21_2/swagger.pb)" % version,
               "renamed": RENAMED, "definitions": keep},
              sys.stdout, sort_keys=True, separators=(",", ":"))
    sys.stdout.write("\n")


if __name__ == "__main__":
    main(sys.argv)

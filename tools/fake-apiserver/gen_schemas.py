#!/usr/bin/python3
"""Writes schema_table.json, the schemas of the built-in kinds the stand-in
serves, from what a kubectl binary carries of Kubernetes' published API:

- Kubernetes v1.21.2's api/openapi-spec/swagger.json, in the protobuf form
  kustomize's kyaml package vendors (kyaml/openapi/kubernetesapi/v1_21_2/
  swagger.pb) and every kubectl from 1.27 to 1.33 embeds gzip-compressed:
  the definitions, with their list types, merge keys and patch strategies;
- the protobuf descriptors of k8s.io/api (each group-version's
  generated.proto) the binary is built with: the fields later releases
  added, and the kinds v1.21 has not (ValidatingAdmissionPolicy), typed
  from the descriptors (list fields added so are atomic: descriptors carry
  no merge keys).

  gen_schemas.py /usr/lib/google-cloud-sdk/bin/kubectl.1.33 > schema_table.json

The table keeps, of every definition the served kinds reach, what kubectl
and the server read: $ref, type, format, items, properties,
additionalProperties and the x-kubernetes-* extensions below (descriptions
are left out)."""

import json
import re
import sys
import zlib

import kinds

# Definition prefixes of kinds served at a newer version than v1.21 has,
# and the version whose definitions they kept when promoted (autoscaling/v2
# went GA in 1.23 with the fields of v2beta2; the descriptors add what came
# after).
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


def _streams(binary):
    """The gzip streams in a binary, uncompressed."""
    with open(binary, "rb") as f:
        data = f.read()
    for found in re.finditer(b"\x1f\x8b\x08", data):
        try:
            yield zlib.decompressobj(31).decompress(data[found.start():], 64 << 20)
        except zlib.error:
            continue


def document(raw):
    """The definitions of an OpenAPI v2 Document message, by name, and its version."""
    version, definitions = None, {}
    for number, _, v in _fields(raw):
        if number == 2:  # Info: version=2
            version = next(w.decode() for n, _, w in _fields(v) if n == 2)
        elif number == 9:  # Definitions: repeated NamedSchema
            for _, _, w in _fields(v):
                name, s = _named(w)
                definitions[name] = schema(s)
    return version, definitions


# FieldDescriptorProto types and the schemas of the scalar ones.
MESSAGE, REPEATED = 11, 3
# The gogoproto field options k8s.io/api sets: nullable and customname.
NULLABLE, CUSTOMNAME = 65001, 65004
SCALARS = {1: {"type": "number", "format": "double"}, 3: {"type": "integer", "format": "int64"},
           5: {"type": "integer", "format": "int32"}, 8: {"type": "boolean"},
           9: {"type": "string"}, 12: {"type": "string", "format": "byte"}}


def messages(raw, into):
    """Adds the messages of a FileDescriptorProto to `into`: full name (as the
    OpenAPI definitions name types, io.k8s....) -> (fields, is a map entry),
    a field being (name, repeated, type, type name, embedded). A Go struct
    embedded without a JSON name (inlined in JSON) is a field of its type,
    not nullable, whose Go name (gogoproto customname) is the type's name."""
    package = next((v.decode() for n, _, v in _fields(raw) if n == 2), "")

    def add(prefix, data):
        name = next(v.decode() for n, _, v in _fields(data) if n == 1)
        full, fields, entry = prefix + "." + name, [], False
        for n, _, v in _fields(data):
            if n == 2:  # FieldDescriptorProto: name=1, label=4, type=5, type_name=6, options=8
                f = {m: w for m, _, w in _fields(v)}
                options = {m: w for m, _, w in _fields(f.get(8, b""))}
                type_name = _openapi_name(f[6].decode().lstrip(".")) if 6 in f else None
                embedded = type_name is not None and options.get(NULLABLE) == 0 and \
                    options.get(CUSTOMNAME, b"").decode() == type_name.rsplit(".", 1)[1]
                fields.append((f[1].decode(), f.get(4) == REPEATED, f.get(5), type_name,
                               embedded and f.get(4) != REPEATED))
            elif n == 3:
                add(full, v)
            elif n == 7:  # MessageOptions: map_entry=7
                entry = any(m == 7 and w for m, _, w in _fields(v))
        into[_openapi_name(full)] = (fields, entry)

    for n, _, v in _fields(raw):
        if n == 4:
            add(package, v)


def _openapi_name(proto_name):
    # k8s.io.api.apps.v1.Deployment -> io.k8s.api.apps.v1.Deployment
    return "io.k8s." + proto_name[len("k8s.io."):] if proto_name.startswith("k8s.io.") \
        else proto_name


def _field_schema(repeated, kind, type_name, found):
    if kind != MESSAGE:
        item = dict(SCALARS[kind])
    elif found.get(type_name, ((), False))[1]:  # a map: its value is field 2
        _, value_repeated, value_kind, value_type, _ = found[type_name][0][1]
        return {"type": "object", "additionalProperties": _field_schema(
            value_repeated, value_kind, value_type, found)}
    else:
        item = {"$ref": "#/definitions/" + type_name}
    return {"type": "array", "items": item} if repeated else item


def supplement(definitions, found, name, into=None):
    """Adds to definition `name` (making it when there is none) the fields
    its message has and it lacks; an embedded message's fields go into the
    definition itself (`into`), as JSON inlines them."""
    if name in definitions and "properties" not in definitions[name] and into is None:
        return  # a type with a JSON form of its own (Time, Quantity, IntOrString)
    if into is None:
        into = definitions.setdefault(name, {"type": "object"}).setdefault("properties", {})
    known = {p.lower() for p in into}
    for field, repeated, kind, type_name, embedded in found[name][0]:
        if embedded and field not in into:
            supplement(definitions, found, type_name, into)
        elif field.lower() not in known:  # a field whose protobuf name is spelled otherwise
            into[field] = _field_schema(repeated, kind, type_name, found)


def main(argv):
    version, definitions, found = None, None, {}
    for raw in _streams(argv[1]):
        if definitions is None and b"io.k8s.api.apps.v1.DeploymentSpec" in raw:
            version, definitions = document(raw)
        elif raw[:1] == b"\n" and b"/generated.proto" in raw[:120]:
            messages(raw, found)
    if definitions is None:
        raise SystemExit("no embedded OpenAPI document in %s" % argv[1])
    for new, old in RENAMED.items():
        for name in list(definitions):
            if name.startswith(old):
                text = json.dumps(definitions[name]).replace(old, new)
                definitions[new + name[len(old):]] = json.loads(text)
    keep, todo = {}, [k.schema_name for k in kinds.BUILTIN
                      if k.schema_name in definitions or k.schema_name in found]
    while todo:
        name = todo.pop()
        if name in keep:
            continue
        if name in found:
            supplement(definitions, found, name)
        keep[name] = definitions[name]
        todo += re.findall(r'"#/definitions/([^"]+)"', json.dumps(definitions[name]))
    json.dump({"source": "Kubernetes %s api/openapi-spec/swagger.json (as kustomize's "
                         "kyaml/openapi/kubernetesapi/v1_21_2/swagger.pb), with the fields "
                         "of later releases from the k8s.io/api generated.proto descriptors "
                         "of the same binary" % version,
               "renamed": RENAMED, "definitions": keep},
              sys.stdout, sort_keys=True, separators=(",", ":"))
    sys.stdout.write("\n")


if __name__ == "__main__":
    main(sys.argv)

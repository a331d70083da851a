"""The typed fields the server checks, from one table of rules, with the
status codes and message shapes of a real server:

- a value of the wrong JSON type fails decoding: 400 on create, update and
  patch (`<Kind> in version "<v>" cannot be handled as a <Kind>: json:
  cannot unmarshal <type> into Go struct field <Struct>.<path> of type
  <type>`), 500 on server-side apply (`failed to create typed patch object
  (...): <path>: expected ..., got ...`);
- a missing or malformed value fails validation: 422 Invalid, listing each
  field (`<Kind>.<group> "<name>" is invalid: <field>: Required value`),
  as does metadata.annotations over 262,144 bytes in all.

For built-in kinds only the fields of RULES and metadata.name are checked,
and unknown fields are accepted; a custom resource is checked against its
definition's schema (custom_problems)."""

import base64
import binascii
import json
import re

import immutable
import kinds
import managed
import openapi
import releases
from store import Refused

INT32 = "int32"
STRING = "string"
BYTES = "[]uint8"
ANNOTATION_LIMIT = 262144

SUBDOMAIN = re.compile(r"[a-z0-9]([-a-z0-9]*[a-z0-9])?(\.[a-z0-9]([-a-z0-9]*[a-z0-9])?)*")
LABEL_1123 = re.compile(r"[a-z0-9]([-a-z0-9]*[a-z0-9])?")
LABEL_1035 = re.compile(r"[a-z]([-a-z0-9]*[a-z0-9])?")
LABEL_VALUE = re.compile(r"(([A-Za-z0-9][-A-Za-z0-9_.]*)?[A-Za-z0-9])?")
QUALIFIED_NAME = re.compile(r"([A-Za-z0-9][-A-Za-z0-9_.]*)?[A-Za-z0-9]")
SUBDOMAIN_TEXT = (
    "a lowercase RFC 1123 subdomain must consist of lower case alphanumeric characters, '-' "
    "or '.', and must start and end with an alphanumeric character (e.g. 'example.com', "
    "regex used for validation is '[a-z0-9]([-a-z0-9]*[a-z0-9])?(\\.[a-z0-9]([-a-z0-9]*"
    "[a-z0-9])?)*')")
LABEL_1123_TEXT = (
    "a lowercase RFC 1123 label must consist of lower case alphanumeric characters or '-', "
    "and must start and end with an alphanumeric character (e.g. 'my-name',  or '123-abc', "
    "regex used for validation is '[a-z0-9]([-a-z0-9]*[a-z0-9])?')")
LABEL_1035_TEXT = (
    "a DNS-1035 label must consist of lower case alphanumeric characters or '-', start with "
    "an alphabetic character, and end with an alphanumeric character (e.g. 'my-name',  or "
    "'abc-123', regex used for validation is '[a-z]([-a-z0-9]*[a-z0-9])?')")
LABEL_VALUE_TEXT = (
    "a valid label must be an empty string or consist of alphanumeric characters, '-', '_' "
    "or '.', and must start and end with an alphanumeric character (e.g. 'MyValue',  or "
    "'my_value',  or '12345', regex used for validation is '(([A-Za-z0-9][-A-Za-z0-9_.]*)?"
    "[A-Za-z0-9])?')")
NAME_PART_TEXT = (
    "name part must consist of alphanumeric characters, '-', '_' or '.', and must start and "
    "end with an alphanumeric character (e.g. 'MyName',  or 'my.name',  or '123-abc', regex "
    "used for validation is '([A-Za-z0-9][-A-Za-z0-9_.]*)?[A-Za-z0-9]')")
PORT_TEXT = "must be between 1 and 65535, inclusive"


def _required(value):
    return [("FieldValueRequired", "Required value")] if value in (None, "", 0) else []


def _non_negative(value):
    return [] if value is None or value >= 0 else [
        ("FieldValueInvalid", "Invalid value: %d: must be greater than or equal to 0" % value)]


def _port(value):
    if value in (None, 0):
        return [("FieldValueRequired", "Required value")]
    return _port_number(value)


def _port_number(value):
    return [] if value is None or 1 <= value <= 65535 else [
        ("FieldValueInvalid", "Invalid value: %d: %s" % (value, PORT_TEXT))]


def _pattern(regex, text, limit):
    def check(value):
        if value in (None, ""):
            return [("FieldValueRequired", "Required value")]
        if len(value) > limit:
            return [("FieldValueInvalid", "Invalid value: %s: must be no more than %d "
                     "characters" % (json.dumps(value), limit))]
        return [] if regex.fullmatch(value) else [
            ("FieldValueInvalid", "Invalid value: %s: %s" % (json.dumps(value), text))]
    return check


def _label_value(value):
    if value is None or value == "":
        return []
    if len(value) > 63:
        return [("FieldValueInvalid", "Invalid value: %s: must be no more than 63 characters"
                 % json.dumps(value))]
    return [] if LABEL_VALUE.fullmatch(value) else [
        ("FieldValueInvalid", "Invalid value: %s: %s" % (json.dumps(value), LABEL_VALUE_TEXT))]


def _base64(value):
    try:
        base64.b64decode(value or "", validate=True)
        return None
    except (binascii.Error, ValueError):
        good = len(re.match(r"[A-Za-z0-9+/]*", value).group(0))
        return "illegal base64 data at input byte %d" % (good // 4 * 4 if good == len(value)
                                                        else good)


# Who a rule applies to: a kind name, or "pod" for every kind with a pod
# template (at POD_SPEC[kind.body]), or "*" for all.
POD_SPEC = {"workload": "spec.template.spec", "cronjob": "spec.jobTemplate.spec.template.spec"}
CONTAINER_RULES = [
    ("name", STRING, "Container", _pattern(LABEL_1123, LABEL_1123_TEXT, 63)),
    ("image", STRING, "Container", _required),
    ("ports.*.containerPort", INT32, "ContainerPort", _port),
    ("env.*.name", STRING, "EnvVar", _required),
    ("env.*.value", STRING, "EnvVar", None),
]
# (who, path with * for each list element or map value, Go type, Go struct
# with %s for the kind, check)
RULES = [
    ({"Deployment", "StatefulSet", "ReplicationController"}, "spec.replicas", INT32,
     "%sSpec", _non_negative),
    ({"Service"}, "spec.ports.*.port", INT32, "ServicePort", _port_number),
    ({"ConfigMap"}, "data.*", STRING, "ConfigMap", None),
    ({"ConfigMap"}, "binaryData.*", BYTES, "ConfigMap", None),
    ({"Secret"}, "data.*", BYTES, "Secret", None),
    ({"Secret"}, "stringData.*", STRING, "Secret", None),
    ("*", "metadata.labels.*", STRING, "ObjectMeta", _label_value),
    ("*", "metadata.annotations.*", STRING, "ObjectMeta", None),
] + [("pod", "{pod}.%s.*.%s" % (list_name, path), go_type, struct, check)
     for list_name in ("initContainers", "containers")
     for path, go_type, struct, check in CONTAINER_RULES]


def _rules_for(kind):
    for who, path, go_type, struct, check in RULES:
        if who == "*" or (who == "pod" and kind.body in POD_SPEC) or \
                (isinstance(who, set) and kind.kind in who and kind.body != "custom"):
            yield (path.replace("{pod}", POD_SPEC.get(kind.body, "")), go_type,
                   struct.replace("%s", kind.kind), check)


def _walk(value, parts, schema, field="", go="", typed=""):
    """(field path, Go path, typed path, value) of each value the parts name.
    The field path has list indices (a[0].b), the Go path none (a.b), the
    typed path the list's keys where it has them (.a[name="x"].b)."""
    if not parts:
        yield field, go, typed, value
        return
    head, rest = parts[0], parts[1:]
    if head == "*":
        keys = managed.list_keys(schema)
        if isinstance(value, list):
            for n, item in enumerate(value):
                key = "[%d]" % n
                if keys and isinstance(item, dict):
                    key = "[" + ",".join("%s=%s" % (k, json.dumps(item.get(k)))
                                         for k in keys if item.get(k) is not None) + "]"
                yield from _walk(item, rest, managed.items(schema), "%s[%d]" % (field, n), go,
                                 typed + key)
        elif isinstance(value, dict):
            for name, item in value.items():
                yield from _walk(item, rest, managed.child(schema, name),
                                 field + "." + name if field else name, go,
                                 "%s.%s" % (typed, name))
        return
    if not isinstance(value, dict) or head not in value:
        if not rest:  # a missing field still gets its check (Required value)
            yield (field + "." + head if field else head), "", "", None
        return
    yield from _walk(value[head], rest, managed.child(schema, head),
                     field + "." + head if field else head, go + "." + head if go else head,
                     typed + "." + head)


def _json_type(value, go_type):
    """The JSON type name Go's decoder reports for a value that does not fit
    go_type, or None when it fits (null always fits: it leaves the zero value)."""
    if value is None:
        return None
    if go_type == INT32:
        if isinstance(value, int) and not isinstance(value, bool):
            return None if -2**31 <= value < 2**31 else "number %d" % value
        if isinstance(value, float):
            return "number %s" % json.dumps(value)
    elif isinstance(value, str):
        return None
    return {bool: "bool", str: "string", list: "array", dict: "object", int: "number",
            float: "number"}[type(value)]


def _typed_text(value):
    if isinstance(value, str):
        return "string"
    if isinstance(value, bool):
        return "&value.valueUnstructured{Value:%s}" % ("true" if value else "false")
    return "&value.valueUnstructured{Value:%s}" % json.dumps(value)


_JSON_TYPES = {bool: "boolean", str: "string", list: "array", dict: "object", int: "integer",
               float: "number", type(None): "null"}


def _fits(value, wanted):
    got = _JSON_TYPES[type(value)]
    return got == wanted or (wanted == "number" and got == "integer")


def custom_problems(schema, value, field="", typed=""):
    """What a custom resource's schema says of value: (unknown fields as
    [(field, typed path)], type mismatches as [(field, typed path, wanted,
    value)], other refusals as [(field, cause reason, message)])."""
    unknown, mismatched, invalid = [], [], []
    schema = schema if isinstance(schema, dict) else {}
    wanted = schema.get("type")
    if value is None and schema.get("nullable"):
        return unknown, mismatched, invalid
    if wanted and not _fits(value, wanted):
        return unknown, [(field, typed, wanted, value)], invalid
    if "enum" in schema and value not in schema["enum"]:
        invalid.append((field, "FieldValueNotSupported", "Unsupported value: %s: supported "
                        "values: %s" % (json.dumps(value), ", ".join(
                            json.dumps(v) for v in schema["enum"]))))
    if isinstance(value, dict):
        props = schema.get("properties") or {}
        extra = schema.get("additionalProperties")
        open_ended = schema.get("x-kubernetes-preserve-unknown-fields") or extra is True
        for name in schema.get("required") or []:
            if name not in value:
                invalid.append((field + "." + name if field else name, "FieldValueRequired",
                                "Required value"))
        for name, v in value.items():
            at, at_typed = (field + "." + name if field else name), typed + "." + name
            if field == "" and name in ("apiVersion", "kind", "metadata"):
                continue
            sub = props.get(name, extra if isinstance(extra, dict) else None)
            if sub is None:
                if not open_ended:
                    unknown.append((at, at_typed))
                continue
            found = custom_problems(sub, v, at, at_typed)
            unknown, mismatched, invalid = (unknown + found[0], mismatched + found[1],
                                            invalid + found[2])
    elif isinstance(value, list) and isinstance(schema.get("items"), dict):
        for n, item in enumerate(value):
            found = custom_problems(schema["items"], item, "%s[%d]" % (field, n),
                                    "%s[%d]" % (typed, n))
            unknown, mismatched, invalid = (unknown + found[0], mismatched + found[1],
                                            invalid + found[2])
    return unknown, mismatched, invalid


def _typed_patch_error(kind, namespace, obj, typed, problem):
    name = (obj.get("metadata") or {}).get("name", "")
    return Refused(500, None, "failed to create typed patch object (%s/%s; %s/%s, Kind=%s): "
                   "%s: %s" % (namespace, name, kind.group, kind.version, kind.kind, typed,
                               problem))


def _check_custom(kind, obj, apply_namespace, strict):
    """A custom resource's fields against its definition's schema, as decoding
    sees them: unknown fields fail under fieldValidation=Strict (and always
    under server-side apply) and are dropped otherwise, as a real server
    prunes them."""
    unknown, mismatched, _ = custom_problems(kind.schema, obj)
    if apply_namespace is not None:
        for _, typed, wanted, value in mismatched:
            expected = {"integer": "numeric (int or float)", "number": "numeric (int or float)",
                        "array": "list", "object": "map"}.get(wanted, wanted)
            raise _typed_patch_error(kind, apply_namespace, obj, typed,
                                     "expected %s, got %s" % (expected, _typed_text(value)))
        for _, typed in unknown:
            raise _typed_patch_error(kind, apply_namespace, obj, typed,
                                     "field not declared in schema")
    if unknown and strict:
        raise Refused(400, "BadRequest", '%s in version "%s" cannot be handled as a %s: strict '
                      "decoding error: %s" % (kind.kind, kind.version, kind.kind, ", ".join(
                          'unknown field "%s"' % f for f, _ in unknown)))
    for field, _ in unknown:
        parts = re.findall(r"[^.\[\]]+|\[\d+\]", field)
        at = obj
        for part in parts[:-1]:
            at = at[int(part[1:-1])] if part.startswith("[") else at[part]
        del at[parts[-1]]


def check_types(kind, obj, apply_namespace=None, strict=True):
    """Refuses a value of the wrong type as the decoder would. apply_namespace
    (the namespace, "" for a cluster-wide kind) marks a server-side apply;
    strict is fieldValidation=Strict, which only custom resources heed."""
    if kind.body == "custom" and kind.schema:
        _check_custom(kind, obj, apply_namespace, strict)
        return
    schema = openapi.field_schema(kind)
    for path, go_type, struct, _ in _rules_for(kind):
        for field, go, typed, value in _walk(obj, path.split("."), schema):
            if not go:
                continue
            found = _json_type(value, go_type)
            if found is None:
                continue
            if apply_namespace is not None:
                expected = "numeric (int or float)" if go_type == INT32 else "string"
                name = obj.get("metadata", {}).get("name", "")
                raise Refused(500, None, "failed to create typed patch object (%s/%s; %s, "
                              "Kind=%s): %s: expected %s, got %s" % (
                                  apply_namespace, name, kind.group + "/" + kind.version,
                                  kind.kind, typed,
                                  expected, _typed_text(value)))
            raise Refused(400, "BadRequest", '%s in version "%s" cannot be handled as a %s: '
                          "json: cannot unmarshal %s into Go struct field %s.%s of type %s" % (
                              kind.kind, kind.version, kind.kind, found.split(" ")[0]
                              if go_type != INT32 else found, struct, go, go_type))
        if go_type == BYTES:
            for field, go, _, value in _walk(obj, path.split("."), schema):
                bad = go and isinstance(value, str) and _base64(value)
                if bad:
                    raise Refused(400, "BadRequest", '%s in version "%s" cannot be handled as '
                                  "a %s: %s" % (kind.kind, kind.version, kind.kind, bad))


def _name_rule(kind):
    if kind.kind == "Service":
        return _pattern(LABEL_1035, LABEL_1035_TEXT, 63)
    if kind.kind == "Namespace":
        return _pattern(LABEL_1123, LABEL_1123_TEXT, 63)
    if kind.group == "rbac.authorization.k8s.io":
        return _path_segment
    return _pattern(SUBDOMAIN, SUBDOMAIN_TEXT, 253)


def _path_segment(value):
    for bad in ("/", "%"):
        if bad in value:
            return [("FieldValueInvalid", "Invalid value: %s: may not contain '%s'" % (
                json.dumps(value), bad))]
    if value in (".", ".."):
        return [("FieldValueInvalid", "Invalid value: %s: may not be '%s'" % (
            json.dumps(value), value))]
    return []


def _label_keys(labels):
    errors = []
    for key in labels or {}:
        prefix, _, name = key.rpartition("/")
        if prefix and not (len(prefix) <= 253 and SUBDOMAIN.fullmatch(prefix)):
            errors.append(("FieldValueInvalid", "Invalid value: %s: prefix part %s" % (
                json.dumps(key), SUBDOMAIN_TEXT)))
        elif not (name and len(name) <= 63 and QUALIFIED_NAME.fullmatch(name)):
            errors.append(("FieldValueInvalid", "Invalid value: %s: %s" % (
                json.dumps(key), NAME_PART_TEXT)))
    return errors


def validate(kind, obj, old=None):
    """Refuses an object that fails validation, listing every field that
    does; with old, an update of it that changes what may not change."""
    meta = obj.get("metadata") or {}
    name = meta.get("name") or ""
    errors = [("metadata.name", r, m) for r, m in _name_rule(kind)(name)]
    if old is not None:
        errors += immutable.problems(kind, old, obj)
    if kind is kinds.CRDS and name != "%s.%s" % (
            ((obj.get("spec") or {}).get("names") or {}).get("plural"),
            (obj.get("spec") or {}).get("group")):
        errors.append(("metadata.name", "FieldValueInvalid", 'Invalid value: %s: must be '
                       'spec.names.plural+"."+spec.group' % json.dumps(name)))
    labels = meta.get("labels") if isinstance(meta.get("labels"), dict) else {}
    errors += [("metadata.labels", r, m) for r, m in _label_keys(labels)]
    size = sum(len(k.encode()) + len(str(v).encode())
               for k, v in (meta.get("annotations") or {}).items())
    if size > ANNOTATION_LIMIT:
        errors.append(("metadata.annotations", "FieldValueTooLong",
                       "Too long: " + releases.text("too_long") % ANNOTATION_LIMIT))
    if kind.body == "custom" and kind.schema:
        _, mismatched, refused = custom_problems(kind.schema, obj)
        errors += [(f, "FieldValueTypeInvalid", 'Invalid value: "%s": %s in body must be of '
                    'type %s: "%s"' % (_JSON_TYPES[type(v)], f, wanted, _JSON_TYPES[type(v)]))
                   for f, _, wanted, v in mismatched] + refused
    schema = openapi.field_schema(kind)
    for path, _, _, check in _rules_for(kind):
        if check is None:
            continue
        for field, _, _, value in _walk(obj, path.split("."), schema):
            # A label value is reported against the labels, as a real server does.
            at = "metadata.labels" if field.startswith("metadata.labels.") else field
            errors += [(at, r, m) for r, m in check(value)]
    if errors:
        raise invalid(kind, name, errors)


def invalid(kind, name, errors):
    """The 422 body for [(field, cause reason, message)]."""
    texts = ["%s: %s" % (f, m) for f, _, m in errors]
    listed = texts[0] if len(texts) == 1 else "[" + ", ".join(texts) + "]"
    qualified = kind.kind if not kind.group else kind.kind + "." + kind.group
    return Refused(422, "Invalid", '%s "%s" is invalid: %s' % (qualified, name, listed), {
        "name": name, "group": kind.group, "kind": kind.kind,
        "causes": [{"reason": r, "message": m, "field": f} for f, r, m in errors]})

"""Field ownership as a real server keeps it in `metadata.managedFields`, and
server-side apply built on it.

A field set is a Python set of paths; a path is a tuple of elements
("f", name) for a field, ("k", {key: value}-as-JSON) for an element of a list
whose elements merge by keys, ("v", value-as-JSON) for an element of a list
of values kept as a set. A path ending at a list element stands for the
element itself (FieldsV1 writes it as "."). Whether a list merges by keys
comes from the kind's schema (`x-kubernetes-list-type: map` and its keys);
any other list is owned whole.

Left out: ownership of fields written by the stand-in controller, the
`lastApplied` hand-over a real server grants objects made by client-side
apply (kubectl itself moves their fields over to its apply manager), and
apply through subresources."""

import copy
import datetime
import json

import openapi

# What no manager owns: names, server-kept metadata and the status.
UNOWNED_META = ("name", "namespace", "uid", "resourceVersion", "generation",
                "creationTimestamp", "managedFields", "selfLink", "deletionTimestamp")


class Conflicts(Exception):
    """Fields another manager owns with another value: [(manager entry, path)]."""

    def __init__(self, found):
        super().__init__(found)
        self.found = found


def now():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


# --- schemas -----------------------------------------------------------------

def _resolve(schema):
    if not isinstance(schema, dict):
        return {}
    return openapi.resolve(schema)


def child(schema, name):
    schema = _resolve(schema)
    props = schema.get("properties") or {}
    if name in props:
        return _resolve(props[name])
    extra = schema.get("additionalProperties")
    return _resolve(extra) if isinstance(extra, dict) else {}


def items(schema):
    return _resolve(_resolve(schema).get("items"))


def list_keys(schema):
    """The keys a list's elements merge by. A list without a list type that
    merges by a patch merge key is keyed by it, as the server's conversion
    of its OpenAPI schema makes it."""
    schema = _resolve(schema)
    if schema.get("x-kubernetes-list-type") == "map":
        return schema.get("x-kubernetes-list-map-keys") or []
    if "x-kubernetes-list-type" not in schema and "x-kubernetes-patch-merge-key" in schema \
            and "merge" in schema.get("x-kubernetes-patch-strategy", "").split(","):
        return [schema["x-kubernetes-patch-merge-key"]]
    return None


def is_set(schema):
    return _resolve(schema).get("x-kubernetes-list-type") == "set"


def key_of(item, keys):
    # A key field the element leaves out is left out of its key.
    return json.dumps({k: item[k] for k in sorted(keys) if item.get(k) is not None},
                      separators=(",", ":"))


def _keyed(value, keys):
    return keys and isinstance(value, list) and all(isinstance(i, dict) for i in value)


# --- field sets --------------------------------------------------------------

def owned_part(obj):
    """The part of an object whose fields managers own."""
    body = {k: v for k, v in obj.items() if k not in ("apiVersion", "kind", "status")}
    meta = {k: v for k, v in (obj.get("metadata") or {}).items() if k not in UNOWNED_META}
    body.pop("metadata", None)
    if meta:
        body["metadata"] = meta
    return body


def field_set(value, schema, prefix=()):
    """The paths of every leaf and list element in value."""
    out = set()
    if not isinstance(value, dict):
        return out
    for name, v in value.items():
        path = prefix + (("f", name),)
        sub = child(schema, name)
        keys = list_keys(sub)
        if isinstance(v, dict) and v:
            out |= field_set(v, sub, path)
        elif _keyed(v, keys) and v:
            for item in v:
                at = path + (("k", key_of(item, keys)),)
                out.add(at)
                out |= field_set(item, items(sub), at)
        elif is_set(sub) and isinstance(v, list) and v:
            out |= {path + (("v", json.dumps(i, separators=(",", ":"))),) for i in v}
        else:
            out.add(path)
    return out


_MISSING = object()


def value_at(obj, path):
    """The value a path names in obj, or _MISSING."""
    at = obj
    for kind, name in path:
        if kind == "f":
            if not isinstance(at, dict) or name not in at:
                return _MISSING
            at = at[name]
        elif kind == "k":
            want = json.loads(name)
            found = [i for i in at if isinstance(i, dict)
                     and all(i.get(k) == v for k, v in want.items())] \
                if isinstance(at, list) else []
            if not found:
                return _MISSING
            at = found[0]
        else:
            return json.loads(name) if isinstance(at, list) and json.loads(name) in at \
                else _MISSING
    return at


def remove_path(obj, path):
    parent = value_at(obj, path[:-1]) if len(path) > 1 else obj
    kind, name = path[-1]
    if kind == "f" and isinstance(parent, dict):
        parent.pop(name, None)
    elif kind == "k" and isinstance(parent, list):
        want = json.loads(name)
        parent[:] = [i for i in parent if not (isinstance(i, dict) and all(
            i.get(k) == v for k, v in want.items()))]
    elif kind == "v" and isinstance(parent, list):
        parent[:] = [i for i in parent if i != json.loads(name)]


def path_text(path):
    """A path as a real server prints it in a conflict: .spec.containers[name="a"].image"""
    out = ""
    for kind, name in path:
        if kind == "f":
            out += "." + name
        elif kind == "k":
            out += "[" + ",".join("%s=%s" % (k, json.dumps(v))
                                  for k, v in json.loads(name).items()) + "]"
        else:
            out += "[=" + name + "]"
    return out


def to_fields_v1(paths):
    tree = {}
    for path in paths:
        node = tree
        for kind, name in path:
            node = node.setdefault("%s:%s" % (kind, name), {})
    # A list element owned itself and through its fields carries ".".
    for path in paths:
        node = tree
        for kind, name in path:
            node = node["%s:%s" % (kind, name)]
        if node and path[-1][0] == "k":
            node["."] = {}
    return tree


def from_fields_v1(tree, prefix=()):
    out = set()
    for key, sub in (tree or {}).items():
        if key == ".":
            out.add(prefix)
            continue
        kind, _, name = key.partition(":")
        path = prefix + ((kind, name),)
        if sub:
            out |= from_fields_v1(sub, path)
        else:
            out.add(path)
    return out


# --- managedFields -----------------------------------------------------------

def entries(obj):
    """[(entry without its fields, field set)] of an object's managedFields."""
    found = []
    for e in (obj.get("metadata") or {}).get("managedFields") or []:
        found.append(({k: v for k, v in e.items() if k != "fieldsV1"},
                      from_fields_v1(e.get("fieldsV1"))))
    return found


def identity(entry):
    return (entry.get("manager"), entry.get("operation"), entry.get("subresource"))


def write_entries(obj, found):
    kept = [dict(e, fieldsV1=to_fields_v1(paths)) for e, paths in found if paths]
    if kept:
        obj["metadata"]["managedFields"] = kept
    else:
        obj["metadata"].pop("managedFields", None)


def manager_text(entry):
    """A manager as a conflict message names it."""
    text = json.dumps(entry.get("manager"))
    if entry.get("subresource"):
        text += " with subresource %s" % json.dumps(entry["subresource"])
    if entry.get("operation") == "Update":
        text += " using " + entry.get("apiVersion", "")
    return text


def record_update(kind, old, new, manager):
    """Gives `manager` (operation Update) the fields the write set or changed;
    other managers lose those and the fields that are gone. A write that
    replaces managedFields itself keeps what it wrote, as a real server does."""
    if old is not None and (new["metadata"].get("managedFields")
                            != old["metadata"].get("managedFields")):
        if not new["metadata"].get("managedFields"):
            new["metadata"].pop("managedFields", None)
        return
    schema = openapi.field_schema(kind)
    now_set = field_set(owned_part(new), schema)
    before = owned_part(old) if old is not None else {}
    changed = {p for p in now_set if value_at(before, p) != value_at(owned_part(new), p)
               and not (p[-1][0] == "k" and value_at(before, p) is not _MISSING)}
    found = [(e, (paths & now_set) - changed) for e, paths in entries(old or {"metadata": {}})]
    mine = {"manager": manager, "operation": "Update", "apiVersion": kind.group_version}
    at = next((n for n, (e, _) in enumerate(found) if identity(e) == identity(mine)), None)
    if changed:
        if at is None:
            found.append((dict(mine, time=now(), fieldsType="FieldsV1"), changed))
        else:
            found[at] = (dict(found[at][0], time=now()), found[at][1] | changed)
    write_entries(new, found)


def merge(current, config, schema):
    """current with config merged in: maps field by field, keyed lists element
    by element (current order, new elements after), anything else replaced."""
    if isinstance(config, dict) and isinstance(current, dict):
        result = copy.deepcopy(current)
        for name, v in config.items():
            result[name] = merge(current.get(name), v, child(schema, name)) \
                if name in current else copy.deepcopy(v)
        return result
    keys = list_keys(schema)
    if _keyed(config, keys) and _keyed(current, keys):
        by_key = {key_of(i, keys): i for i in config}
        result = [merge(i, by_key.pop(key_of(i, keys)), items(schema))
                  if key_of(i, keys) in by_key else copy.deepcopy(i) for i in current]
        return result + [copy.deepcopy(i) for i in config if key_of(i, keys) in by_key]
    return copy.deepcopy(config)


def apply(kind, current, config, manager, force):
    """The object after `manager` applies config to current (None: a new
    object). Raises Conflicts when another manager owns a field config sets
    to another value, unless force, which takes the fields over."""
    schema = openapi.field_schema(kind)
    applied = field_set(owned_part(config), schema)
    base = current if current is not None else {"metadata": {}}
    found = entries(base)
    mine = {"manager": manager, "operation": "Apply", "apiVersion": kind.group_version}
    conflicts = []
    for e, paths in found:
        if identity(e) == identity(mine):
            continue
        for p in sorted(applied & paths, key=path_text):
            if p[-1][0] == "k":
                continue
            live, wanted = value_at(base, p), value_at(config, p)
            if live is not _MISSING and live != wanted:
                conflicts.append((e, p))
    if conflicts and not force:
        raise Conflicts(conflicts)
    taken = {p for _, p in conflicts}
    found = [(e, paths - taken if identity(e) != identity(mine) else paths)
             for e, paths in found]
    previous = next((paths for e, paths in found if identity(e) == identity(mine)), set())
    others = set().union(*[paths for e, paths in found if identity(e) != identity(mine)])

    result = merge(base, config, schema)
    # What this manager applied before, no longer applies and no one else owns goes.
    # Shortest first: a list element goes whole, before its fields would
    # leave it unmatchable by its keys.
    for p in sorted(previous - applied - others, key=len):
        # Unless config now sets a field above it whole.
        if not any(p[:n] in applied and p[n - 1][0] != "k" for n in range(1, len(p))):
            remove_path(result, p)
    kept = next((e for e, paths in found if identity(e) == identity(mine)), None)
    if kept is None or previous != applied or _without_managers(result) != \
            _without_managers(base):
        kept = dict(mine, time=now(), fieldsType="FieldsV1")
    # else an apply that changes nothing keeps its entry and time, so the
    # object stays as it was.
    found = [(e, paths) for e, paths in found if identity(e) != identity(mine)]
    found.append((kept, applied))
    result.setdefault("metadata", {})
    write_entries(result, found)
    return result


def _without_managers(obj):
    # What an apply can change: the server keeps the rest (a creationTimestamp
    # applied as null included).
    return dict(obj, metadata={k: v for k, v in (obj.get("metadata") or {}).items()
                               if k not in UNOWNED_META})


def conflict_status(found, kind):
    """The 409 body a real server answers a conflicting apply with."""
    causes = [{"reason": "FieldManagerConflict", "message": "conflict with " + manager_text(e),
               "field": path_text(p)} for e, p in found]
    if len(found) == 1:
        e, p = found[0]
        message = "Apply failed with 1 conflict: conflict with %s: %s" % (
            manager_text(e), path_text(p))
    else:
        by_manager = {}
        for e, p in found:
            by_manager.setdefault(manager_text(e), []).append(path_text(p))
        lines = []
        for manager in sorted(by_manager):
            lines.append("conflicts with %s:" % manager)
            lines += ["- " + p for p in by_manager[manager]]
        message = "Apply failed with %d conflicts: %s" % (len(found), "\n".join(lines))
    return message, {"causes": causes}

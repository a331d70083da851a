"""JSON merge patches and their strategic form, as kubectl sends them, and
JSON patches (RFC 6902), which kubectl sends to move fields between managers."""

import copy

# The keys by which the served kinds merge list elements, most specific first:
# container ports by containerPort, service ports by port, mounts by
# mountPath, the rest by name.
MERGE_KEYS = ("containerPort", "port", "mountPath", "name")


def merge_patch(target, patch, strategic):
    """Applies a JSON merge patch, or its strategic form: keys starting with
    "$" are directives and dropped, lists of objects that share a merge key
    (MERGE_KEYS) are merged element by element, and an element carrying
    "$patch": "delete" goes."""
    if not isinstance(patch, dict):
        return copy.deepcopy(patch)
    result = copy.deepcopy(target) if isinstance(target, dict) else {}
    for key, value in patch.items():
        if strategic and key.startswith("$"):
            continue
        if value is None:
            result.pop(key, None)
        elif strategic and _merge_key(value, result.get(key)):
            result[key] = _merge_keyed(result[key], value, _merge_key(value, result[key]))
        else:
            result[key] = merge_patch(result.get(key), value, strategic)
    return result


def _merge_key(patch, current):
    if not isinstance(patch, list) or not isinstance(current, list):
        return None
    items = patch + current
    for key in MERGE_KEYS:
        if all(isinstance(i, dict) and key in i for i in items):
            return key
    return None


def _merge_keyed(current, patch, key):
    merged = [copy.deepcopy(i) for i in current]
    for item in patch:
        at = next((n for n, old in enumerate(merged) if old[key] == item[key]), None)
        if item.get("$patch") == "delete":
            if at is not None:
                del merged[at]
        elif at is None:
            merged.append(merge_patch({}, item, True))
        else:
            merged[at] = merge_patch(merged[at], item, True)
    return merged


class PatchError(Exception):
    """A JSON patch that cannot be applied; the message is the server's."""


def _pointer(path):
    if path == "":
        return []
    if not path.startswith("/"):
        raise PatchError('the path "%s" must start with "/"' % path)
    return [p.replace("~1", "/").replace("~0", "~") for p in path[1:].split("/")]


def _parent(doc, parts, path):
    at = doc
    for part in parts[:-1]:
        if isinstance(at, dict) and part in at:
            at = at[part]
        elif isinstance(at, list) and part.isdigit() and int(part) < len(at):
            at = at[int(part)]
        else:
            raise PatchError('doc is missing path: "%s"' % path)
    return at


def json_patch(target, operations):
    """Applies a JSON patch (add, remove, replace, test, move, copy)."""
    doc = copy.deepcopy(target)
    if not isinstance(operations, list):
        raise PatchError("json: cannot unmarshal object into Go value of type jsonpatch.Patch")
    for op in operations:
        kind, path = op.get("op"), op.get("path", "")
        parts = _pointer(path)
        if kind in ("move", "copy"):
            source = _pointer(op.get("from", ""))
            value = copy.deepcopy(_get(doc, source, op.get("from", "")))
            if kind == "move":
                _remove(doc, source, op.get("from", ""))
            kind, op = "add", {"value": value}
        if kind == "test":
            if _get(doc, parts, path) != op.get("value"):
                raise PatchError("testing value %s failed: test failed" % path)
        elif kind == "remove":
            _remove(doc, parts, path)
        elif kind in ("add", "replace"):
            if not parts:
                doc = copy.deepcopy(op.get("value"))
                continue
            parent, last = _parent(doc, parts, path), parts[-1]
            if kind == "replace":
                _get(doc, parts, path)
            if isinstance(parent, dict):
                parent[last] = copy.deepcopy(op.get("value"))
            elif isinstance(parent, list):
                at = len(parent) if last == "-" else int(last) if last.isdigit() else -1
                if not 0 <= at <= len(parent) - (kind == "replace"):
                    raise PatchError('unable to %s "%s": index out of range' % (kind, path))
                if kind == "replace":
                    parent[at] = copy.deepcopy(op.get("value"))
                else:
                    parent.insert(at, copy.deepcopy(op.get("value")))
            else:
                raise PatchError('doc is missing path: "%s"' % path)
        else:
            raise PatchError("Unexpected kind: %s" % kind)
    return doc


def _get(doc, parts, path):
    at = _parent(doc, parts, path) if parts else doc
    if not parts:
        return at
    last = parts[-1]
    if isinstance(at, dict) and last in at:
        return at[last]
    if isinstance(at, list) and last.isdigit() and int(last) < len(at):
        return at[int(last)]
    raise PatchError('doc is missing path: "%s"' % path)


def _remove(doc, parts, path):
    _get(doc, parts, path)
    at = _parent(doc, parts, path)
    del at[parts[-1] if isinstance(at, dict) else int(parts[-1])]

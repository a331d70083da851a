"""JSON merge patches and their strategic form, as kubectl sends them."""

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

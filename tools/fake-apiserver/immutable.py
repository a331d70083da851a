"""The fields a real server lets no update change, with its texts: what
validation adds to a 422 Invalid answer when an update (any patch, or
server-side apply) changes them.

Values are printed as Go prints them for the selectors (`%#v` of a
v1.LabelSelector); a pod template or a claim's wanted state is not printed out
(`core.PodTemplateSpec{...}`), and the PersistentVolumeClaim refusal
leaves out the struct diff a real server appends. The stand-in binds no
claim, so it holds every claim to the rules of a bound one."""

import json

IMMUTABLE = "field is immutable"
# Unchanged in the releases the stand-in serves (1.27 to 1.33); 'ordinals'
# joined the list in 1.26.
STATEFULSET_FORBIDDEN = (
    "updates to statefulset spec for fields other than 'replicas', 'ordinals', 'template', "
    "'updateStrategy', 'persistentVolumeClaimRetentionPolicy' and 'minReadySeconds' are "
    "forbidden")
STATEFULSET_MUTABLE = ("replicas", "ordinals", "template", "updateStrategy",
                       "persistentVolumeClaimRetentionPolicy", "minReadySeconds")
CLAIM_FORBIDDEN = "spec is immutable after creation except resources.requests for bound claims"
SHRINK_FORBIDDEN = "field can not be less than previous value"
# A StatefulSet's selector is among the fields its Forbidden text covers.
SELECTOR_KINDS = {("apps", "Deployment"), ("apps", "DaemonSet"), ("batch", "Job")}


def _go_strings(values):
    if values is None:
        return "[]string(nil)"
    return "[]string{%s}" % ", ".join(json.dumps(v) for v in values)


def go_selector(selector):
    """A label selector as Go's %#v prints a v1.LabelSelector."""
    if selector is None:
        return "null"
    labels = selector.get("matchLabels")
    labels = "map[string]string(nil)" if labels is None else "map[string]string{%s}" % (
        ", ".join("%s:%s" % (json.dumps(k), json.dumps(v)) for k, v in sorted(labels.items())))
    expressions = selector.get("matchExpressions")
    if expressions is None:
        expressions = "[]v1.LabelSelectorRequirement(nil)"
    else:
        expressions = "[]v1.LabelSelectorRequirement{%s}" % ", ".join(
            "v1.LabelSelectorRequirement{Key:%s, Operator:%s, Values:%s}" % (
                json.dumps(e.get("key", "")), json.dumps(e.get("operator", "")),
                _go_strings(e.get("values"))) for e in expressions)
    return "v1.LabelSelector{MatchLabels:%s, MatchExpressions:%s}" % (labels, expressions)


def _quantity(text):
    """A storage quantity in bytes, for comparing sizes ("1Gi" > "500Mi")."""
    units = {"": 1, "k": 10**3, "M": 10**6, "G": 10**9, "T": 10**12, "P": 10**15,
             "Ki": 2**10, "Mi": 2**20, "Gi": 2**30, "Ti": 2**40, "Pi": 2**50}
    text = str(text)
    number = text.rstrip("kMGTPi")
    try:
        return float(number) * units[text[len(number):]]
    except (KeyError, ValueError):
        return None


def problems(kind, old, new):
    """[(field, cause reason, message)] of what the update changes that it may not."""
    if kind.body == "custom":
        return []
    was, now = old.get("spec") or {}, new.get("spec") or {}
    found = []

    def immutable(field, before, after, shown):
        if before != after:
            found.append((field, "FieldValueInvalid", "Invalid value: %s: %s" % (
                shown, IMMUTABLE)))

    if (kind.group, kind.kind) in SELECTOR_KINDS:
        immutable("spec.selector", was.get("selector"), now.get("selector"),
                  go_selector(now.get("selector")))
    if kind.kind == "Job":
        immutable("spec.template", was.get("template"), now.get("template"),
                  "core.PodTemplateSpec{...}")
    elif kind.kind == "StatefulSet" and kind.group == "apps":
        rest = [{k: v for k, v in side.items() if k not in STATEFULSET_MUTABLE}
                for side in (was, now)]
        if rest[0] != rest[1]:
            found.append(("spec", "FieldValueForbidden", "Forbidden: " + STATEFULSET_FORBIDDEN))
    elif kind.kind == "Service" and not kind.group:
        before, after = was.get("clusterIP"), now.get("clusterIP")
        if before and after and before != after and now.get("type") != "ExternalName":
            found.append(("spec.clusterIPs[0]", "FieldValueInvalid",
                          "Invalid value: %s: may not change once set" % _go_strings([after])))
    elif kind.kind == "PersistentVolumeClaim" and not kind.group:
        found += _claim(was, now)
    return found


def _claim(was, now):
    def storage(claim):
        return ((claim.get("resources") or {}).get("requests") or {}).get("storage")

    before, after = storage(was), storage(now)
    if before is not None and after is not None and _quantity(after) is not None \
            and _quantity(before) is not None and _quantity(after) < _quantity(before):
        return [("spec.resources.requests.storage", "FieldValueForbidden",
                 "Forbidden: " + SHRINK_FORBIDDEN)]
    # What may change: the requests, a volume name set once, a class set once.
    rest = []
    for side in (was, now):
        side = json.loads(json.dumps(side))
        (side.get("resources") or {}).pop("requests", None)
        for once in ("volumeName", "storageClassName"):
            if not was.get(once):
                side.pop(once, None)
        rest.append(side)
    if rest[0] != rest[1]:
        return [("spec", "FieldValueForbidden", "Forbidden: " + CLAIM_FORBIDDEN)]
    return []

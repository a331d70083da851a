"""The objects the stand-in server holds, with the rules a real server keeps
when it writes them, and the log of every request it has seen."""

import base64
import copy
import datetime
import json
import os
import threading
import uuid

import controller
import kinds
import managed

# The namespaces a fresh cluster has.
BUILTIN_NAMESPACES = ("default", "kube-system", "kube-public", "kube-node-lease")


class Refused(Exception):
    """A write the server turns down, with the Status it answers."""

    def __init__(self, code, reason, message, details=None):
        super().__init__(message)
        self.code = code
        self.reason = reason
        self.message = message
        self.details = details


def not_found(resource, name):
    return Refused(404, "NotFound", '%s "%s" not found' % (resource, name),
                   {"name": name, "kind": resource.split(".")[0],
                    "group": resource.partition(".")[2]})


def _now():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def _body(obj):
    # What metadata.generation counts changes of: all but metadata and status.
    return {k: v for k, v in obj.items() if k not in ("metadata", "status")}


def _normalize(kind, namespace, name, obj):
    """The object as the server stores it: names from the URL, apiVersion and
    kind from the table, a Secret's stringData folded into base64 data."""
    obj["apiVersion"] = kind.group_version
    obj["kind"] = kind.kind
    meta = obj.setdefault("metadata", {})
    meta["name"] = name
    if kind.namespaced:
        meta["namespace"] = namespace
    else:
        meta.pop("namespace", None)
    if kind.kind == "Secret" and "stringData" in obj:
        data = obj.setdefault("data", {}) or {}
        for key, value in (obj.pop("stringData") or {}).items():
            data[key] = base64.b64encode(str(value).encode()).decode()
        obj["data"] = data
    return obj


class Store:
    """Objects by (resource, namespace, name), the events of their changes
    and the request log.

    All access goes through one lock; every change rewrites the dump file
    whole and wakes the watches. Writes with dry_run set check and answer
    alike but keep nothing and advance no resourceVersion.

    `checks(kind, obj, old=None)` refuses an object a real server would not
    store, or an update of old to it (fields.py); `rollout` is the
    controller's mode (controller.py); `workloads` (pods.py) makes the pods
    of workloads in the "ready" mode."""

    # Events kept for watches that start from a resourceVersion; older ones
    # get 410 Gone, as from a real server's watch cache.
    HISTORY = 10000

    def __init__(self, dump_path, namespaces=(), checks=None, rollout="ready", workloads=None,
                 establish=0.0):
        self.dump_path = dump_path
        self.lock = threading.Lock()
        self.changed = threading.Condition(self.lock)
        self.objects = {}  # (kind.resource, namespace, name) -> (kind, object)
        self.events = []  # (resourceVersion, type, kind, object)
        self.requests = []
        # The dump's parts as JSON text, kept so that a request rewrites the
        # file without encoding every object again (install manifests hold
        # definitions of hundreds of kilobytes).
        self.request_texts = []
        self.object_texts = {}
        self.version = 0
        self.checks = checks or (lambda kind, obj, old=None: None)
        self.rollout = rollout
        # Seconds from a definition's creation to its Established condition
        # (0: at once), or None: never.
        self.establish = establish
        self.timers = []
        self.closed = False
        self.workloads = workloads
        self.dirty = False  # a controller's change not in the dump yet
        # What controllers made (pods, their ReplicaSets, events): left out of
        # the dump, which shows what clients did.
        self.children = set()
        # Namespaces the cluster started with that no request has changed;
        # the dump leaves them out, so it shows what clients did.
        self.untouched = set()
        with self.lock:
            for name in BUILTIN_NAMESPACES + tuple(namespaces):
                obj = {"metadata": {"name": name}, "spec": {"finalizers": ["kubernetes"]},
                       "status": {"phase": "Active"}}
                self._store(kinds.NAMESPACES, "", name, self._created(
                    kinds.NAMESPACES, "", name, obj), dry_run=False)
                self.untouched.add(self._key(kinds.NAMESPACES, "", name))

    @staticmethod
    def _key(kind, namespace, name):
        return (kind.resource, namespace, name)

    def record(self, entry):
        with self.lock:
            self.requests.append(entry)
            self.request_texts.append(json.dumps(entry))
            self._dump()

    def get(self, kind, namespace, name):
        with self.lock:
            found = self.objects.get(self._key(kind, namespace, name))
            return copy.deepcopy(found[1]) if found else None

    def list(self, kind, namespace, name=None):
        """(objects of kind in namespace (None: all), newest resourceVersion)."""
        with self.lock:
            return [copy.deepcopy(obj) for (resource, ns, n), (_, obj) in self.objects.items()
                    if resource == kind.resource and namespace in (None, ns)
                    and name in (None, n)], str(self.version)

    def create(self, kind, namespace, name, obj, dry_run, manager=None):
        with self.lock:
            self._check_namespace(kind, namespace)
            if self._key(kind, namespace, name) in self.objects:
                raise Refused(409, "AlreadyExists", '%s "%s" already exists' % (
                    kind.resource, name), {"name": name, "kind": kind.plural,
                                           "group": kind.group})
            obj = self._created(kind, namespace, name, obj)
            self.checks(kind, obj)
            if manager:
                managed.record_update(kind, None, obj, manager)
            return self._store(kind, namespace, name, obj, dry_run)

    def update(self, kind, namespace, name, change, dry_run, manager=None, apply=None):
        """Applies change(current object) -> new object. With apply (a
        function of the current object, None when there is none, giving the
        new one), a missing object is created instead of refused."""
        with self.lock:
            key = self._key(kind, namespace, name)
            if key not in self.objects:
                if apply is None:
                    raise not_found(kind.resource, name)
                self._check_namespace(kind, namespace)
                obj = self._created(kind, namespace, name, apply(None))
                self.checks(kind, obj)
                return self._store(kind, namespace, name, obj, dry_run), True
            current = self.objects[key][1]
            new = _normalize(kind, namespace, name, (apply or change)(copy.deepcopy(current)))
            meta = new["metadata"]
            for fixed in ("uid", "creationTimestamp"):
                meta[fixed] = current["metadata"][fixed]
            meta["resourceVersion"] = current["metadata"]["resourceVersion"]
            meta["generation"] = current["metadata"]["generation"]
            _default(kind, new)
            if manager and not apply:
                managed.record_update(kind, current, new, manager)
            if new == current:
                return copy.deepcopy(current), False
            self.checks(kind, new, current)
            meta["generation"] = current["metadata"]["generation"] + (
                _body(new) != _body(current))
            return self._store(kind, namespace, name, new, dry_run), False

    def delete(self, kind, namespace, name, dry_run):
        with self.lock:
            key = self._key(kind, namespace, name)
            if key not in self.objects:
                raise not_found(kind.resource, name)
            if dry_run:
                return
            gone = [key]
            if kind is kinds.NAMESPACES:  # its contents go with it
                gone += [k for k in self.objects if k[1] == name and k != key]
            if kind is kinds.CRDS:  # and a definition's objects with it
                spec = self.objects[key][1].get("spec") or {}
                plural = ((spec.get("names") or {}).get("plural"), spec.get("group"))
                gone += [k for k, (kd, _) in self.objects.items()
                         if (kd.plural, kd.group) == plural]
            for k in gone:
                gone_kind, obj = self.objects.pop(k)
                self.untouched.discard(k)
                self.children.discard(k)
                self.version += 1
                obj = copy.deepcopy(obj)
                obj["metadata"]["resourceVersion"] = str(self.version)
                self._event("DELETED", gone_kind, obj)
            if kind is kinds.CRDS:
                self._serve_definitions()
            self._dump()

    def events_after(self, version, match):
        """[(type, object)] of the events after resourceVersion `version` that
        match(kind, object); None when those are no longer kept."""
        if self.events and version < self.events[0][0] - 1 and len(self.events) >= self.HISTORY:
            return None
        return [(t, copy.deepcopy(obj)) for v, t, k, obj in self.events
                if v > version and match(k, obj)]

    def close(self):
        with self.lock:
            self.closed = True
            for timer in self.timers:
                timer.cancel()
            self.changed.notify_all()

    def _check_namespace(self, kind, namespace):
        if kind.namespaced and (kinds.NAMESPACES.resource, "", namespace) not in self.objects:
            raise not_found("namespaces", namespace)

    @staticmethod
    def _created(kind, namespace, name, obj):
        obj = _normalize(kind, namespace, name, obj)
        meta = obj["metadata"]
        for server_kept in ("resourceVersion", "generation", "selfLink", "deletionTimestamp"):
            meta.pop(server_kept, None)
        meta["uid"] = str(uuid.uuid4())
        meta["creationTimestamp"] = _now()
        meta["generation"] = 1
        _default(kind, obj)
        return obj

    def _store(self, kind, namespace, name, obj, dry_run):
        key = self._key(kind, namespace, name)
        previous = self.objects.get(key)
        observe = previous is None or previous[1]["metadata"]["generation"] \
            != obj["metadata"]["generation"]
        # Only a workload with a pod template is observed: a real server
        # stores none without one.
        observe_pods = observe and kind.kind in kinds.WORKLOADS and kind.body != "custom" \
            and isinstance((obj.get("spec") or {}).get("template"), dict)
        if observe_pods:
            obj["status"] = controller.status_of(obj, self.rollout == "ready",
                                                 self.rollout == "failed", _now())
            if self.workloads is not None and self.rollout == "ready" and not dry_run:
                self.workloads.observe(self, kind, obj)
        if observe and kind is kinds.CRDS:
            # Once established, a definition stays so through its updates.
            at_once = self.establish == 0 or (previous and controller.established(previous[1]))
            obj["status"] = controller.crd_status(obj, _now(), at_once)
        if dry_run:
            return obj
        self.version += 1
        obj["metadata"]["resourceVersion"] = str(self.version)
        self.objects[key] = (kind, copy.deepcopy(obj))
        self.untouched.discard(key)
        self._event("ADDED" if previous is None else "MODIFIED", kind, obj)
        if kind is kinds.CRDS:
            self._serve_definitions()
        if kind is kinds.CRDS and not controller.established(obj) and self.establish:
            self._establish_later(name, obj["metadata"]["uid"])
        if observe_pods and isinstance(self.rollout, float):
            self._later(self.rollout, kind, namespace, name, obj["metadata"]["generation"])
        self._dump()
        return obj

    def put(self, kind, obj):
        """Stores an object a controller made or changed, as it is."""
        meta = obj["metadata"]
        key = self._key(kind, meta.get("namespace", ""), meta["name"])
        self.version += 1
        meta["resourceVersion"] = str(self.version)
        self._event("MODIFIED" if key in self.objects else "ADDED", kind, obj)
        self.objects[key] = (kind, copy.deepcopy(obj))
        self.children.add(key)
        self.dirty = True

    def remove(self, key):
        """Deletes an object for a controller."""
        kind, obj = self.objects.pop(key)
        self.children.discard(key)
        self.version += 1
        obj = copy.deepcopy(obj)
        obj["metadata"]["resourceVersion"] = str(self.version)
        self._event("DELETED", kind, obj)
        self.dirty = True

    def flush(self):
        """Rewrites the dump if a controller changed something."""
        if self.dirty:
            self._dump()

    def _later(self, seconds, kind, namespace, name, generation):
        """Marks the workload ready after `seconds`, if its generation is unchanged."""
        def ready():
            with self.lock:
                found = self.objects.get(self._key(kind, namespace, name))
                if self.closed or not found or \
                        found[1]["metadata"]["generation"] != generation:
                    return
                obj = copy.deepcopy(found[1])
                obj["status"] = controller.status_of(obj, True, False, _now())
                self.version += 1
                obj["metadata"]["resourceVersion"] = str(self.version)
                self.objects[self._key(kind, namespace, name)] = (kind, copy.deepcopy(obj))
                self._event("MODIFIED", kind, obj)
                self._dump()
        timer = threading.Timer(seconds, ready)
        timer.daemon = True
        self.timers.append(timer)
        timer.start()

    def _establish_later(self, name, uid):
        """Marks the definition Established after the delay, as the
        establishing controller does, and serves its kinds from then on."""
        def establish():
            with self.lock:
                key = self._key(kinds.CRDS, "", name)
                found = self.objects.get(key)
                if self.closed or not found or found[1]["metadata"]["uid"] != uid:
                    return
                obj = copy.deepcopy(found[1])
                for condition in obj["status"]["conditions"]:
                    if condition["type"] == "Established":
                        condition.update(status="True", reason="InitialNamesAccepted",
                                         lastTransitionTime=_now())
                self.version += 1
                obj["metadata"]["resourceVersion"] = str(self.version)
                self.objects[key] = (kinds.CRDS, copy.deepcopy(obj))
                self._event("MODIFIED", kinds.CRDS, obj)
                self._serve_definitions()
                self._dump()
        timer = threading.Timer(self.establish, establish)
        timer.daemon = True
        self.timers.append(timer)
        timer.start()

    def _event(self, kind_of_event, kind, obj):
        self.events.append((self.version, kind_of_event, kind, copy.deepcopy(obj)))
        del self.events[:-self.HISTORY]
        self.changed.notify_all()

    def _serve_definitions(self):
        # Discovery lists a definition's kinds only once it is Established
        # (the apiextensions discovery controller skips it until then), so
        # kubectl finds "no matches for kind" before.
        kinds.set_custom(k for _, (kind, obj) in self.objects.items() if kind is kinds.CRDS
                         and controller.established(obj) for k in custom_kinds(obj))

    def dump(self):
        with self.lock:
            self._dump()

    def _dump(self):
        # Objects in the order they were made.
        self.dirty = False
        if not self.dump_path:
            return
        texts = []
        for key, (k, obj) in self.objects.items():
            if key in self.untouched or key in self.children:
                continue
            version = obj["metadata"].get("resourceVersion")
            cached = self.object_texts.get(key)
            if cached is None or cached[0] != version:
                cached = (version, json.dumps({"apiVersion": k.group_version, "kind": k.kind,
                                               "namespace": key[1], "name": key[2],
                                               "object": obj}))
                self.object_texts[key] = cached
            texts.append(cached[1])
        write_atomically(self.dump_path, '{"requests": [%s],\n "objects": [%s]}\n' % (
            ",\n".join(self.request_texts), ",\n".join(texts)))


def custom_kinds(crd):
    """The kinds a CustomResourceDefinition serves, one per served version."""
    spec = crd.get("spec") or {}
    names = spec.get("names") or {}
    if not (spec.get("group") and names.get("plural") and names.get("kind")):
        return []
    found = []
    for version in spec.get("versions") or []:
        if not version.get("served", True) or not version.get("name"):
            continue
        schema = (version.get("schema") or {}).get("openAPIV3Schema")
        found.append(kinds.Kind(spec["group"], version["name"], names["plural"], names["kind"],
                                namespaced=spec.get("scope") != "Cluster",
                                short_names=names.get("shortNames") or (),
                                body="custom", schema=schema,
                                categories=names.get("categories") or ()))
    return found


# Fields the server fills when a workload leaves them out, as the real
# defaults do (the rollout viewers of kubectl read the strategy types).
DEFAULTS = {
    "Deployment": {"replicas": 1, "revisionHistoryLimit": 10, "progressDeadlineSeconds": 600,
                   "strategy": {"type": "RollingUpdate", "rollingUpdate": {
                       "maxUnavailable": "25%", "maxSurge": "25%"}}},
    "StatefulSet": {"replicas": 1, "revisionHistoryLimit": 10,
                    "podManagementPolicy": "OrderedReady",
                    "updateStrategy": {"type": "RollingUpdate",
                                       "rollingUpdate": {"partition": 0}}},
    "DaemonSet": {"revisionHistoryLimit": 10,
                  "updateStrategy": {"type": "RollingUpdate", "rollingUpdate": {
                      "maxUnavailable": 1, "maxSurge": 0}}},
}


def _default(kind, obj):
    wanted = obj.get("spec")
    if kind.body != "custom" and kind.kind in DEFAULTS and isinstance(wanted, dict):
        _fill(wanted, DEFAULTS[kind.kind])


def _fill(into, defaults):
    """Puts in what is missing; a strategy of another type gets none of the
    defaults of this one."""
    for field, value in defaults.items():
        if field not in into:
            into[field] = copy.deepcopy(value)
        elif isinstance(value, dict) and isinstance(into[field], dict) \
                and into[field].get("type", value.get("type")) == value.get("type"):
            _fill(into[field], value)


def write_atomically(path, text):
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, path)

"""The objects the stand-in server holds, with the rules a real server keeps
when it writes them, and the log of every request it has seen."""

import base64
import copy
import datetime
import json
import os
import threading
import uuid

import kinds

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
    """Objects by (resource, namespace, name) and the request log.

    All access goes through one lock; every change rewrites the dump file
    whole. Writes with dry_run set check and answer alike but keep nothing
    and advance no resourceVersion."""

    def __init__(self, dump_path, namespaces=()):
        self.dump_path = dump_path
        self.lock = threading.Lock()
        self.objects = {}  # (kind.resource, namespace, name) -> (kind, object)
        self.requests = []
        self.version = 0
        # Namespaces the cluster started with that no request has changed;
        # the dump leaves them out, so it shows what clients did.
        self.untouched = set()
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
            self._dump()

    def get(self, kind, namespace, name):
        with self.lock:
            found = self.objects.get(self._key(kind, namespace, name))
            return copy.deepcopy(found[1]) if found else None

    def create(self, kind, namespace, name, obj, dry_run):
        with self.lock:
            if kind.namespaced and (kinds.NAMESPACES.resource, "", namespace) not in self.objects:
                raise not_found("namespaces", namespace)
            if self._key(kind, namespace, name) in self.objects:
                raise Refused(409, "AlreadyExists", '%s "%s" already exists' % (
                    kind.resource, name), {"name": name, "kind": kind.plural,
                                           "group": kind.group})
            return self._store(kind, namespace, name,
                               self._created(kind, namespace, name, obj), dry_run)

    def update(self, kind, namespace, name, change, dry_run):
        """Applies change(current object) -> new object."""
        with self.lock:
            key = self._key(kind, namespace, name)
            if key not in self.objects:
                raise not_found(kind.resource, name)
            current = self.objects[key][1]
            new = _normalize(kind, namespace, name, change(copy.deepcopy(current)))
            if new == current:
                return copy.deepcopy(current)
            meta = new["metadata"]
            for fixed in ("uid", "creationTimestamp"):
                meta[fixed] = current["metadata"][fixed]
            meta["generation"] = current["metadata"]["generation"] + (
                _body(new) != _body(current))
            return self._store(kind, namespace, name, new, dry_run)

    def delete(self, kind, namespace, name, dry_run):
        with self.lock:
            key = self._key(kind, namespace, name)
            if key not in self.objects:
                raise not_found(kind.resource, name)
            if not dry_run:
                del self.objects[key]
                self.untouched.discard(key)
                if kind is kinds.NAMESPACES:  # its contents go with it
                    for inside in [k for k in self.objects if k[1] == name]:
                        del self.objects[inside]
                self._dump()

    @staticmethod
    def _created(kind, namespace, name, obj):
        obj = _normalize(kind, namespace, name, obj)
        meta = obj["metadata"]
        meta["uid"] = str(uuid.uuid4())
        meta["creationTimestamp"] = _now()
        meta["generation"] = 1
        return obj

    def _store(self, kind, namespace, name, obj, dry_run):
        if dry_run:
            return obj
        self.version += 1
        obj["metadata"]["resourceVersion"] = str(self.version)
        key = self._key(kind, namespace, name)
        self.objects[key] = (kind, copy.deepcopy(obj))
        self.untouched.discard(key)
        self._dump()
        return obj

    def dump(self):
        with self.lock:
            self._dump()

    def _dump(self):
        # Objects in the order they were made.
        if not self.dump_path:
            return
        objects = [{"apiVersion": k.group_version, "kind": k.kind, "namespace": ns,
                    "name": name, "object": obj}
                   for key, (k, obj) in self.objects.items()
                   if key not in self.untouched
                   for (_, ns, name) in [key]]
        write_atomically(self.dump_path, json.dumps(
            {"requests": self.requests, "objects": objects}, indent=1))


def write_atomically(path, text):
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, path)

#!/usr/bin/python3
"""A local stand-in for a Kubernetes API server, enough for `kubectl apply`.

It answers the discovery and OpenAPI requests that kubectl makes before an
apply, and creates (POST) and patches (PATCH) ConfigMaps, Secrets, Services
and Deployments in any namespace, keeping them in memory. It is meant for
tests and demos: HTTPS on 127.0.0.1 only, a throw-away self-signed
certificate made with the openssl tool at start, one bearer token, and it
stops by itself after --lifetime seconds. (kubectl sends credentials only over
TLS, so plain HTTP could not check the token.)

Usage:
  fake_apiserver.py --token T [--kubeconfig F] [--port-file F] [--dump F]
                    [--lifetime S] [--mode ok|forbid|error] [--verbose]

  --token      the bearer token clients must send; any other gets 401
  --kubeconfig written, once the server listens, with a kubeconfig that
               reaches it: server URL, the certificate as its authority and
               the token
  --port-file  written with the chosen port once the server listens; the
               port is also printed on stdout as the first line
  --dump      JSON file rewritten after every request and on exit:
              {"requests": [{"method", "path", "query", "namespace",
                             "authorization", "status"}...],
               "objects":  [{"apiVersion", "kind", "namespace", "name",
                             "object"}...]}
  --lifetime  seconds until the server stops by itself (default 120)
  --mode      ok: normal; forbid: writes get 403; error: writes get 500
  --verbose   logs every request on stderr

The kubeconfig it writes has this shape (see `kubeconfig_text`):
  apiVersion: v1
  kind: Config
  clusters:
  - name: local
    cluster:
      server: https://127.0.0.1:PORT
      certificate-authority-data: <base64 PEM>
  users:
  - name: local
    user:
      token: T
  contexts:
  - name: local
    context:
      cluster: local
      user: local
  current-context: local

SIGTERM or SIGINT stop it early; the dump is written either way.

From Python (tests, scripts), `Launched` runs it as a child process:
  with Launched("T") as server:
      ... use server.kubeconfig, then read server.dump() ...
"""

import argparse
import base64
import copy
import datetime
import http.server
import json
import os
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import threading
import urllib.parse
import uuid

VERSION = {
    "major": "1",
    "minor": "32",
    "gitVersion": "v1.32.0-local",
    "gitCommit": "0000000000000000000000000000000000000000",
    "gitTreeState": "clean",
    "buildDate": "2025-01-01T00:00:00Z",
    "goVersion": "go1.23.0",
    "compiler": "gc",
    "platform": "linux/amd64",
}


class Resource:
    """One kind of namespaced object the server keeps.

    Holds the names that discovery, OpenAPI and the URL paths need."""

    def __init__(self, group, version, plural, kind, short_names=()):
        self.group = group
        self.version = version
        self.plural = plural
        self.kind = kind
        self.short_names = list(short_names)

    @property
    def group_version(self):
        return self.version if not self.group else self.group + "/" + self.version

    @property
    def prefix(self):
        # URL prefix of the group-version: /api/v1 or /apis/<group>/<version>.
        return "/api/v1" if not self.group else "/apis/" + self.group_version

    @property
    def schema_name(self):
        package = "core" if not self.group else self.group
        return "io.k8s.api.%s.%s.%s" % (package, self.version, self.kind)

    def gvk(self):
        return {"group": self.group, "version": self.version, "kind": self.kind}


RESOURCES = [
    Resource("", "v1", "configmaps", "ConfigMap", ["cm"]),
    Resource("", "v1", "secrets", "Secret"),
    Resource("", "v1", "services", "Service", ["svc"]),
    Resource("apps", "v1", "deployments", "Deployment", ["deploy"]),
]
GROUP_VERSIONS = sorted({r.group_version for r in RESOURCES}, key=lambda gv: ("/" in gv, gv))
VERBS = {"POST": "create", "PUT": "update", "PATCH": "patch", "DELETE": "delete"}
WRITE_METHODS = tuple(VERBS)


def resource_list(group_version):
    return {
        "kind": "APIResourceList",
        "apiVersion": "v1",
        "groupVersion": group_version,
        "resources": [{
            "name": r.plural,
            "singularName": r.kind.lower(),
            "namespaced": True,
            "kind": r.kind,
            "verbs": ["create", "delete", "get", "list", "patch", "update"],
            "shortNames": r.short_names,
        } for r in RESOURCES if r.group_version == group_version],
    }


def group_list():
    groups = []
    for gv in GROUP_VERSIONS:
        if "/" not in gv:
            continue
        name, version = gv.split("/")
        entry = {"groupVersion": gv, "version": version}
        groups.append({"name": name, "versions": [entry], "preferredVersion": entry})
    return {"kind": "APIGroupList", "apiVersion": "v1", "groups": groups}


# Schemas are loose: objects whose fields may hold anything, except the list
# fields whose merge keys a strategic merge patch needs.
ANY_OBJECT = {"type": "object", "x-kubernetes-preserve-unknown-fields": True}


def _keyed_list(key, extra=None):
    item = dict(ANY_OBJECT)
    item.update(extra or {})
    return {
        "type": "array",
        "items": item,
        "x-kubernetes-list-type": "map",
        "x-kubernetes-list-map-keys": [key],
        "x-kubernetes-patch-merge-key": key,
        "x-kubernetes-patch-strategy": "merge",
    }


def _schemas():
    meta = {
        "type": "object",
        "properties": {
            "name": {"type": "string"},
            "namespace": {"type": "string"},
            "labels": {"type": "object", "additionalProperties": {"type": "string"}},
            "annotations": {"type": "object", "additionalProperties": {"type": "string"}},
            "uid": {"type": "string"},
            "resourceVersion": {"type": "string"},
            "generation": {"type": "integer", "format": "int64"},
            "creationTimestamp": {"type": "string", "format": "date-time"},
        },
        "x-kubernetes-preserve-unknown-fields": True,
    }
    container = {"properties": {"ports": _keyed_list("containerPort"), "env": _keyed_list("name")}}
    pod_spec = {"type": "object", "properties": {"containers": _keyed_list("name", container)},
                "x-kubernetes-preserve-unknown-fields": True}
    template = {"type": "object", "properties": {"spec": pod_spec},
                "x-kubernetes-preserve-unknown-fields": True}
    bodies = {
        "ConfigMap": None,
        "Secret": None,
        "Service": {"type": "object", "properties": {"ports": _keyed_list("port")},
                    "x-kubernetes-preserve-unknown-fields": True},
        "Deployment": {"type": "object", "properties": {"template": template},
                       "x-kubernetes-preserve-unknown-fields": True},
    }
    schemas = {"io.k8s.apimachinery.pkg.apis.meta.v1.ObjectMeta": meta}
    for r in RESOURCES:
        props = {
            "apiVersion": {"type": "string"},
            "kind": {"type": "string"},
            "metadata": {"allOf": [{"$ref": "#/components/schemas/"
                                    "io.k8s.apimachinery.pkg.apis.meta.v1.ObjectMeta"}]},
        }
        if bodies[r.kind] is None:
            props["data"] = {"type": "object", "additionalProperties": {"type": "string"}}
            props["stringData"] = {"type": "object", "additionalProperties": {"type": "string"}}
            props["binaryData"] = {"type": "object", "additionalProperties": {"type": "string"}}
            props["type"] = {"type": "string"}
            props["immutable"] = {"type": "boolean"}
        else:
            props["spec"] = bodies[r.kind]
            props["status"] = ANY_OBJECT
        schemas[r.schema_name] = {
            "type": "object",
            "properties": props,
            "x-kubernetes-group-version-kind": [r.gvk()],
        }
    return schemas


def _operation(r, action, op_name):
    ref = {"$ref": "#/components/schemas/" + r.schema_name}
    params = [{"name": n, "in": "query", "schema": {"type": "string", "uniqueItems": True}}
              for n in ("dryRun", "fieldManager", "fieldValidation", "pretty")]
    op = {
        "operationId": op_name,
        "parameters": params,
        "responses": {"200": {"description": "OK", "content": {"application/json": {"schema": ref}}}},
        "x-kubernetes-action": action,
        "x-kubernetes-group-version-kind": r.gvk(),
    }
    if action in ("post", "patch"):
        content = {"application/json": {"schema": ref}} if action == "post" else {
            t: {"schema": {"type": "object"}} for t in (
                "application/json-patch+json", "application/merge-patch+json",
                "application/strategic-merge-patch+json", "application/apply-patch+yaml")}
        op["requestBody"] = {"content": content, "required": True}
    return op


def openapi_document(group_version):
    paths = {}
    for r in RESOURCES:
        if r.group_version != group_version:
            continue
        name = r.kind + r.group.capitalize() + r.version.capitalize()
        collection = r.prefix + "/namespaces/{namespace}/" + r.plural
        paths[collection] = {"post": _operation(r, "post", "createNamespaced" + name)}
        paths[collection + "/{name}"] = {
            "get": _operation(r, "get", "readNamespaced" + name),
            "patch": _operation(r, "patch", "patchNamespaced" + name),
        }
    return {
        "openapi": "3.0.0",
        "info": {"title": "Kubernetes", "version": VERSION["gitVersion"]},
        "paths": paths,
        "components": {"schemas": {k: v for k, v in _schemas().items()
                                   if k.endswith("ObjectMeta") or any(
                                       r.schema_name == k and r.group_version == group_version
                                       for r in RESOURCES)}},
    }


def openapi_root():
    paths = {}
    for gv in GROUP_VERSIONS:
        key = "api/v1" if gv == "v1" else "apis/" + gv
        paths[key] = {"serverRelativeURL": "/openapi/v3/%s?hash=%s" % (key, uuid.uuid5(
            uuid.NAMESPACE_URL, key).hex.upper())}
    return {"paths": paths}


def status(code, reason, message, details=None):
    body = {"kind": "Status", "apiVersion": "v1", "metadata": {}, "status": "Failure",
            "message": message, "reason": reason, "code": code}
    if details:
        body["details"] = details
    return code, body


def containers_of(deployment):
    """The container list of a stored Deployment's pod template."""
    return deployment["spec"]["template"]["spec"]["containers"]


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


# The keys by which the served kinds merge list elements, most specific first:
# container ports by containerPort, service ports by port, the rest by name.
MERGE_KEYS = ("containerPort", "port", "name")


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


class Store:
    """The objects the server holds and every request it has seen.

    All access goes through one lock; `dump` rewrites the dump file whole."""

    def __init__(self, dump_path):
        self.dump_path = dump_path
        self.lock = threading.Lock()
        self.objects = {}  # (resource plural, namespace, name) -> (resource, object)
        self.requests = []
        self.version = 0

    def record(self, entry):
        with self.lock:
            self.requests.append(entry)
            self._dump()

    def get(self, r, namespace, name):
        with self.lock:
            found = self.objects.get((r.plural, namespace, name))
            return copy.deepcopy(found[1]) if found else None

    def put(self, r, namespace, name, obj, creating):
        with self.lock:
            key = (r.plural, namespace, name)
            if creating and key in self.objects:
                return None
            self.version += 1
            meta = obj.setdefault("metadata", {})
            meta["name"] = name
            meta["namespace"] = namespace
            meta["resourceVersion"] = str(self.version)
            if creating:
                meta["uid"] = str(uuid.uuid4())
                meta["creationTimestamp"] = datetime.datetime.now(
                    datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
                meta["generation"] = 1
            else:
                meta["generation"] = int(meta.get("generation", 1)) + 1
            obj["apiVersion"] = r.group_version
            obj["kind"] = r.kind
            self.objects[key] = (r, copy.deepcopy(obj))
            self._dump()
            return obj

    def dump(self):
        with self.lock:
            self._dump()

    def _dump(self):
        if not self.dump_path:
            return
        objects = [{"apiVersion": r.group_version, "kind": r.kind, "namespace": ns,
                    "name": name, "object": obj}
                   for (_, ns, name), (r, obj) in sorted(self.objects.items())]
        write_atomically(self.dump_path, json.dumps(
            {"requests": self.requests, "objects": objects}, indent=1))


class Handler(http.server.BaseHTTPRequestHandler):
    """Answers one HTTP request against the server's Store."""

    protocol_version = "HTTP/1.1"
    # Headers and body go out as separate writes; without this each answer
    # waits on the peer's delayed acknowledgement.
    disable_nagle_algorithm = True
    server_version = "fake-apiserver"

    def log_message(self, fmt, *args):
        if self.server.verbose:
            sys.stderr.write("fake-apiserver: %s\n" % (fmt % args))

    def do_GET(self):
        self._serve()

    def do_POST(self):
        self._serve()

    def do_PUT(self):
        self._serve()

    def do_PATCH(self):
        self._serve()

    def do_DELETE(self):
        self._serve()

    def _serve(self):
        url = urllib.parse.urlsplit(self.path)
        segments = [urllib.parse.unquote(s) for s in url.path.split("/") if s]
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        auth = self.headers.get("Authorization")
        try:
            code, answer = self._answer(segments, body, auth)
        except Exception as e:  # a bug here must not hang the client
            code, answer = status(500, "InternalError", "fake-apiserver: %r" % (e,))
        self.server.store.record({
            "method": self.command,
            "path": urllib.parse.unquote(url.path),
            "query": url.query,
            "namespace": segments[segments.index("namespaces") + 1]
            if "namespaces" in segments[:-1] else None,
            "authorization": auth,
            "contentType": self.headers.get("Content-Type"),
            "status": code,
        })
        data = json.dumps(answer).encode()
        self.send_response(code)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def _answer(self, segments, body, auth):
        if auth != "Bearer " + self.server.token:
            return status(401, "Unauthorized", "Unauthorized")
        if self.command == "GET":
            fixed = self._discovery(segments)
            if fixed is not None:
                return 200, fixed
        found = self._resource(segments)
        if found is None:
            return status(404, "NotFound", "the server could not find the requested resource")
        r, namespace, name = found
        if self.command in WRITE_METHODS and self.server.mode == "forbid":
            return status(403, "Forbidden", '%s is forbidden: User "local" cannot %s resource '
                          '"%s" in API group "%s" in the namespace "%s"' % (
                              r.plural, VERBS[self.command], r.plural, r.group, namespace))
        if self.command in WRITE_METHODS and self.server.mode == "error":
            return status(500, "InternalError", "Internal error occurred: storage is unavailable")
        if self.command == "GET" and name is not None:
            obj = self.server.store.get(r, namespace, name)
            if obj is None:
                return self._not_found(r, name)
            return 200, obj
        if self.command == "POST" and name is None:
            return self._create(r, namespace, body)
        if self.command == "PATCH" and name is not None:
            return self._patch(r, namespace, name, body)
        return status(405, "MethodNotAllowed", "the server does not allow this method")

    def _discovery(self, segments):
        path = "/" + "/".join(segments)
        if path == "/version":
            return VERSION
        if path == "/api":
            return {"kind": "APIVersions", "versions": ["v1"],
                    "serverAddressByClientCIDRs": [{"clientCIDR": "0.0.0.0/0",
                                                    "serverAddress": "127.0.0.1"}]}
        if path == "/apis":
            return group_list()
        if path == "/openapi/v3":
            return openapi_root()
        for gv in GROUP_VERSIONS:
            prefix = "/api/v1" if gv == "v1" else "/apis/" + gv
            if path == prefix:
                return resource_list(gv)
            if path == "/openapi/v3" + prefix:
                return openapi_document(gv)
        return None

    @staticmethod
    def _resource(segments):
        # [api, v1 | apis, group, version] namespaces <ns> <plural> [<name>]
        for r in RESOURCES:
            prefix = [s for s in r.prefix.split("/") if s]
            rest = segments[len(prefix):]
            if segments[:len(prefix)] != prefix or len(rest) not in (3, 4):
                continue
            if rest[0] == "namespaces" and rest[2] == r.plural:
                return r, rest[1], rest[3] if len(rest) == 4 else None
        return None

    @staticmethod
    def _not_found(r, name):
        group = r.group or ""
        return status(404, "NotFound", '%s "%s" not found' % (
            r.plural if not group else r.plural + "." + group, name),
            {"name": name, "group": group, "kind": r.plural})

    def _create(self, r, namespace, body):
        try:
            obj = json.loads(body)
        except ValueError as e:
            return status(400, "BadRequest", "invalid JSON body: %s" % e)
        name = (obj.get("metadata") or {}).get("name")
        if not name:
            return status(422, "Invalid", "metadata.name: Required value")
        if (obj.get("metadata") or {}).get("namespace", namespace) != namespace:
            return status(400, "BadRequest", "the namespace of the provided object does not "
                          "match the namespace sent on the request")
        created = self.server.store.put(r, namespace, name, obj, creating=True)
        if created is None:
            return status(409, "AlreadyExists", '%s "%s" already exists' % (r.plural, name))
        return 201, created

    def _patch(self, r, namespace, name, body):
        current = self.server.store.get(r, namespace, name)
        if current is None:
            return self._not_found(r, name)
        kind = (self.headers.get("Content-Type") or "").split(";")[0].strip()
        if kind not in ("application/merge-patch+json", "application/strategic-merge-patch+json"):
            return status(415, "UnsupportedMediaType", "the body of the request was in an "
                          "unknown format: " + kind)
        try:
            patch = json.loads(body)
        except ValueError as e:
            return status(400, "BadRequest", "invalid JSON patch: %s" % e)
        merged = merge_patch(current, patch, kind.startswith("application/strategic"))
        return 200, self.server.store.put(r, namespace, name, merged, creating=False)


class Server(http.server.ThreadingHTTPServer):
    """The HTTP server with the settings its handlers read."""

    daemon_threads = True

    def __init__(self, token, mode, store, verbose):
        super().__init__(("127.0.0.1", 0), Handler)
        self.token = token
        self.mode = mode
        self.store = store
        self.verbose = verbose

    def handle_error(self, request, client_address):
        # Clients that hang up or speak plain HTTP are not the server's fault.
        if self.verbose:
            super().handle_error(request, client_address)


def make_certificate(directory):
    """Makes a self-signed certificate for 127.0.0.1; returns (cert, key) paths."""
    cert = os.path.join(directory, "cert.pem")
    key = os.path.join(directory, "key.pem")
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-days", "2", "-subj", "/CN=fake-apiserver", "-addext",
         "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert],
        check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
        stderr=subprocess.PIPE)
    return cert, key


def kubeconfig_text(port, cert_pem, token):
    return "\n".join([
        "apiVersion: v1",
        "kind: Config",
        "clusters:",
        "- name: local",
        "  cluster:",
        "    server: https://127.0.0.1:%d" % port,
        "    certificate-authority-data: " + base64.b64encode(cert_pem).decode(),
        "users:",
        "- name: local",
        "  user:",
        "    token: " + json.dumps(token),
        "contexts:",
        "- name: local",
        "  context:",
        "    cluster: local",
        "    user: local",
        "current-context: local",
        "",
    ])


def write_atomically(path, text):
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, path)


class Launched:
    """A server started as a child process, for tests and scripts.

    Use as a context manager; `kubeconfig` holds the text that reaches it."""

    def __init__(self, token, mode="ok", lifetime=120.0, directory=None):
        self.directory = tempfile.mkdtemp(prefix="fake-apiserver-", dir=directory)
        self.dump_path = os.path.join(self.directory, "dump.json")
        kubeconfig_path = os.path.join(self.directory, "kubeconfig")
        self.process = subprocess.Popen(
            [sys.executable, os.path.abspath(__file__), "--token", token, "--mode", mode,
             "--lifetime", str(lifetime), "--kubeconfig", kubeconfig_path,
             "--dump", self.dump_path],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        line = self.process.stdout.readline()
        if not line.strip().isdigit():
            err = self.process.communicate()[1]
            self.close()
            raise RuntimeError("fake-apiserver did not start: %r" % err)
        self.port = int(line)
        with open(kubeconfig_path) as f:
            self.kubeconfig = f.read()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def dump(self):
        """The dump as it stands: {"requests": [...], "objects": [...]}."""
        with open(self.dump_path) as f:
            return json.load(f)

    def stop(self):
        """Ends the server (the dump is final afterwards); returns its status."""
        if self.process.poll() is None:
            self.process.terminate()
        try:
            self.process.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.communicate()
        return self.process.returncode

    def close(self):
        self.stop()
        shutil.rmtree(self.directory, ignore_errors=True)


def main(argv=None):
    parser = argparse.ArgumentParser(description="Local stand-in Kubernetes API server.")
    parser.add_argument("--token", required=True)
    parser.add_argument("--kubeconfig")
    parser.add_argument("--port-file")
    parser.add_argument("--dump")
    parser.add_argument("--lifetime", type=float, default=120.0)
    parser.add_argument("--mode", choices=("ok", "forbid", "error"), default="ok")
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args(argv)

    if shutil.which("openssl") is None:
        sys.stderr.write("fake-apiserver: the openssl tool is needed to make a certificate\n")
        return 1
    scratch = tempfile.mkdtemp(prefix="fake-apiserver-")
    try:
        cert, key = make_certificate(scratch)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        with open(cert, "rb") as f:
            cert_pem = f.read()
    except (OSError, subprocess.CalledProcessError, ssl.SSLError) as e:
        sys.stderr.write("fake-apiserver: cannot make a certificate: %s %s\n" % (
            e, getattr(e, "stderr", b"") or b""))
        return 1
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    store = Store(args.dump)
    server = Server(args.token, args.mode, store, args.verbose)
    # The handshake runs on first read, in the connection's own thread, so a
    # stalled client cannot hold up accepting others.
    server.socket = context.wrap_socket(server.socket, server_side=True,
                                        do_handshake_on_connect=False)
    stop = threading.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: stop.set())
    store.dump()
    port = server.server_address[1]
    if args.kubeconfig:
        write_atomically(args.kubeconfig, kubeconfig_text(port, cert_pem, args.token))
    if args.port_file:
        write_atomically(args.port_file, "%d\n" % port)
    print(port, flush=True)

    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    stop.wait(args.lifetime)
    server.shutdown()
    server.server_close()
    store.dump()
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""A local stand-in for a Kubernetes API server, as strict as a real one
where kubectl apply, server-side apply and rollout status look.

It answers the discovery and OpenAPI requests (v3, and v2 in JSON and
protobuf) that kubectl 1.27 to 1.33 make, and reads (GET), lists and watches
(GET of a collection, watch=true), creates (POST), patches (PATCH: merge,
strategic merge, JSON patch and server-side apply) and deletes (DELETE) the
kinds of kinds.py, keeping them in memory (store.py has the rules it keeps),
with pods, ReplicaSets and events that pods.py makes, pod logs and event
lists selected by field.
A stored CustomResourceDefinition serves its kinds once it is Established,
after --establish seconds (kubectl finds no match for them before). Objects are
checked as a real server checks them (fields.py; immutable.py for what an
update may not change) and carry managedFields (managed.py); a controller
fills workloads' status (controller.py). Admission webhooks are "called" as
a real server calls them, their answers decided by the stand-in's own state
(webhooks.py), and chosen requests can be made to fail as a control plane in
passing trouble does (faults.py). The schemas of the built-in kinds
are generated from Kubernetes' published API (gen_schemas.py); --server-version
picks the release it poses as (releases.py). README.md says more. Writes
into a namespace that does not exist are refused; `default`, `kube-system`,
`kube-public`, `kube-node-lease` and those named with --namespace exist from
the start. PUT, subresources other than pods' logs, and protobuf request
bodies are not served.

It is meant for tests and demos: HTTPS on 127.0.0.1 only, a throw-away
self-signed certificate made with the openssl tool at start, one bearer
token, and it stops by itself after --lifetime seconds. (kubectl sends
credentials only over TLS, so plain HTTP could not check the token.)

Usage:
  fake_apiserver.py --token T [--kubeconfig F] [--port-file F] [--dump F]
                    [--lifetime S] [--mode ok|forbid|error] [--namespace N]...
                    [--rollout ready|N|never|failed] [--clock-speed F]
                    [--establish S|never] [--cert F --key F] [--server-version 1.N]
                    [--verbose] [--fault NAME[:N[:KIND]]]... [--ready-service NAMESPACE/NAME]...

  --token      the bearer token clients must send; any other gets 401
  --kubeconfig written, once the server listens, with a kubeconfig that
               reaches it: server URL, the certificate as its authority and
               the token
  --port-file  written with the chosen port once the server listens; the
               port is also printed on stdout as the first line
  --dump      JSON file rewritten after every request and on exit:
              {"requests": [{"method", "path", "query", "namespace",
                             "authorization", "contentType",
                             "userAgent", "status"}...],
               "objects":  [{"apiVersion", "kind", "namespace", "name",
                             "object"}...]}
              objects in the order they were made; the namespaces the
              server started with appear once a request changed them
  --lifetime  seconds until the server stops by itself (default 120)
  --mode      ok: normal; forbid: writes get 403; error: writes get 500
  --namespace a namespace that exists from the start (repeatable)
  --rollout   what the controller reports for Deployments, StatefulSets and
              DaemonSets: as their pods are (default: pods.py makes them,
              each pod's fate following its images), or without pods:
              ready after N seconds, never ready, or (a Deployment) failed
              with ProgressDeadlineExceeded
  --clock-speed  how many times faster than real time the pods' clock runs
              (their fates and progressDeadlineSeconds count on it)
  --establish seconds from a CustomResourceDefinition's creation to its
              Established condition (default 0.5; 0 at once), or never: it
              stays Installing and its kinds are not served
  --cert, --key  a PEM certificate (chain) and its key to serve instead of
               the throw-away one; the kubeconfig then carries that chain
               as its authority
  --server-version  the release to pose as, 1.27 to 1.33 (default 1.33):
              its /version, the API versions it serves and the texts that
              changed between them (releases.py)
  --verbose   logs every request on stderr
  --fault     answers the next N writes (of KIND) with the error NAME: one of
              faults.ERRORS (repeatable; faults.py)
  --ready-service  a service whose admission webhooks answer (repeatable;
               webhooks.py)

Tests steer a running server through /fake-apiserver/ (with the token):
  GET|PUT /fake-apiserver/faults                    the fault rules (a list)
  PUT /fake-apiserver/services/<namespace>/<name>   {"state": ready|no-endpoints
                                                    |refused|deadline|eof}
  GET /fake-apiserver/webhooks                      the services' states, and
                                                    the webhook calls made
From Python, Launched.control(method, path, body) sends them.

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
import http.client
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
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import controller  # noqa: E402
import faults  # noqa: E402
import fields  # noqa: E402
import kinds  # noqa: E402
import managed  # noqa: E402
import openapi  # noqa: E402
import openapi_protobuf  # noqa: E402
import pods  # noqa: E402
import releases  # noqa: E402
import webhooks  # noqa: E402
from merge_patch import PatchError, json_patch, merge_patch  # noqa: E402,F401
from store import Refused, Store, not_found, write_atomically  # noqa: E402

VERBS = {"POST": "create", "PUT": "update", "PATCH": "patch", "DELETE": "delete"}
WRITE_METHODS = tuple(VERBS)
# kubectl asks with this type; Go cannot parse the "@" in it as a reply type, so
# the document goes out as plain bytes.
PROTOBUF_REPLY = "application/octet-stream"


def status(code, reason, message, details=None):
    body = {"kind": "Status", "apiVersion": "v1", "metadata": {}, "status": "Failure",
            "message": message, "reason": reason, "code": code}
    if reason is None:  # an error a real server has no reason for
        del body["reason"]
    if details:  # empty fields are left out, as Go's omitempty does
        body["details"] = {k: v for k, v in details.items() if v not in ("", None)}
    return code, body


def containers_of(deployment):
    """The container list of a stored Deployment's pod template."""
    return deployment["spec"]["template"]["spec"]["containers"]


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
        query = urllib.parse.parse_qs(url.query)
        try:
            code, answer = self._answer(segments, query, body, auth)
        except Refused as e:
            code, answer = status(e.code, e.reason, e.message, e.details)
        except Exception as e:  # a bug here must not hang the client
            code, answer = status(500, "InternalError", "fake-apiserver: %r" % (e,))
        if segments[:1] != ["fake-apiserver"]:  # a test's switch is no client's request
            self.server.store.record({
                "method": self.command,
                "path": urllib.parse.unquote(url.path),
                "query": url.query,
                "namespace": segments[segments.index("namespaces") + 1]
                if "namespaces" in segments[:-1] else None,
                "authorization": auth,
                "contentType": self.headers.get("Content-Type"),
                "userAgent": self.headers.get("User-Agent"),
                "status": code,
            })
        if isinstance(answer, Watch):
            answer.stream(self)
            return
        if isinstance(answer, faults.Raw):
            answer.send(self, code)
            return
        content_type = "application/json"
        if isinstance(answer, Typed):
            content_type, answer = answer.content_type, answer.body
        if isinstance(answer, bytes):
            content_type, data = PROTOBUF_REPLY, answer
        else:
            data = json.dumps(answer).encode()
        self.send_response(code)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def _answer(self, segments, query, body, auth):
        if auth != "Bearer " + self.server.token:
            return status(401, "Unauthorized", "Unauthorized")
        if self.command == "GET":
            fixed = self._discovery(segments)
            if fixed is not None:
                return 200, fixed
        if segments[:1] == ["fake-apiserver"]:
            return self._control(segments[1:], body)
        if self.command == "GET" and len(segments) == 7 and segments[:3] == [
                "api", "v1", "namespaces"] and segments[4::2] == ["pods", "log"]:
            return self._log(segments[3], segments[5], query)
        found = kinds.route(segments)
        if found is None:
            return status(404, "NotFound", "the server could not find the requested resource")
        kind, namespace, name = found
        if self.command in WRITE_METHODS or self.command == "GET":
            fault = self.server.faults.take(self.command, kind, name, body)
            if fault is not None:
                return fault
        if self.command in WRITE_METHODS and self.server.mode == "forbid":
            where = ' in the namespace "%s"' % namespace if kind.namespaced else \
                " at the cluster scope"
            return status(403, "Forbidden", '%s is forbidden: User "local" cannot %s resource '
                          '"%s" in API group "%s"%s' % (
                              kind.resource, VERBS[self.command], kind.plural, kind.group,
                              where))
        if self.command in WRITE_METHODS and self.server.mode == "error":
            return status(500, "InternalError", "Internal error occurred: storage is unavailable")
        if self.command in WRITE_METHODS and namespace is None:
            return status(405, "MethodNotAllowed", "the server does not allow this method")
        dry_run = query.get("dryRun") == ["All"]
        manager = (query.get("fieldManager") or [""])[0] or \
            (self.headers.get("User-Agent") or "").split("/")[0][:128]
        store = self.server.store
        if self.command == "GET" and name is not None:
            obj = store.get(kind, namespace, name)
            if obj is None:
                raise not_found(kind.resource, name)
            return 200, obj
        if self.command == "GET":
            return self._list(kind, namespace, query)
        if self.command == "POST" and name is None:
            return self._create(kind, namespace, body, dry_run, manager)
        if self.command == "PATCH" and name is not None:
            return self._patch(kind, namespace, name, query, body, dry_run, manager)
        if self.command == "DELETE" and name is not None:
            store.delete(kind, namespace, name, dry_run)
            return 200, {"kind": "Status", "apiVersion": "v1", "metadata": {},
                         "status": "Success", "details": {
                             "name": name, "group": kind.group, "kind": kind.plural}}
        return status(405, "MethodNotAllowed", "the server does not allow this method")

    def _control(self, segments, body):
        """The tests' switches: GET or PUT fake-apiserver/faults (a list of
        rules, faults.py) and fake-apiserver/services/<namespace>/<name>
        ({"state": ...}, webhooks.py); GET fake-apiserver/webhooks."""
        admission = self.server.admission
        try:
            if segments == ["faults"] and self.command in ("GET", "PUT"):
                if self.command == "PUT":
                    self.server.faults.replace(json.loads(body))
                return 200, self.server.faults.state()
            if segments[:1] == ["services"] and len(segments) == 3 and self.command == "PUT":
                admission.set_service(segments[1], segments[2], json.loads(body).get("state"))
                return 200, admission.state()
            if segments == ["webhooks"] and self.command == "GET":
                return 200, admission.state()
        except (ValueError, AttributeError, TypeError) as e:
            return status(400, "BadRequest", "fake-apiserver: %s" % e)
        return status(404, "NotFound", "the server could not find the requested resource")

    def _log(self, namespace, name, query):
        """A container's log (`container`, `previous`, `tailLines`), as bytes."""
        pod = self.server.store.get(pods.PODS, namespace, name)
        if pod is None:
            raise not_found("pods", name)
        containers = [c.get("name") for c in pod["spec"].get("containers") or []]
        container = (query.get("container") or [""])[0]
        if not container and len(containers) != 1:
            return status(400, "BadRequest", "a container name must be specified for pod %s, "
                          "choose one of: [%s]" % (name, " ".join(containers)))
        lines, error = pods.crash_log(pod, container or containers[0],
                                      (query.get("previous") or [""])[0] == "true")
        if error:
            return status(400, "BadRequest", error)
        tail = (query.get("tailLines") or [""])[0]
        if tail.isdigit():
            lines = lines[len(lines) - min(int(tail), len(lines)):]
        return 200, "".join(line + "\n" for line in lines).encode()

    def _events(self, kind, namespace, query):
        """A list of events, selected by the fields of their API group."""
        test, error = pods.event_filter(kind.group, filter(None, ",".join(
            query.get("fieldSelector", [])).split(",")))
        if error:
            return status(400, "BadRequest", error)
        found, version = self.server.store.list(pods.EVENTS, namespace)
        found = [e for e in found if test(e)]
        if kind is pods.EVENTS_V1:
            found = [pods.as_events_v1(e) for e in found]
        return 200, {"kind": "EventList", "apiVersion": kind.group_version,
                     "metadata": {"resourceVersion": version}, "items": found}

    def _list(self, kind, namespace, query):
        """A list, or with watch=true a stream of the changes (see Watch)."""
        if kind in pods.EVENT_KINDS and (query.get("watch") or [""])[0] not in ("true", "1"):
            return self._events(kind, namespace, query)
        name = None
        for selector in filter(None, ",".join(query.get("fieldSelector", [])).split(",")):
            field, _, value = selector.partition("=")
            field = field.rstrip("=!")
            if field == "metadata.name" and "!" not in selector:
                name = value.lstrip("=")
            elif field == "metadata.namespace" and "!" not in selector and kind.namespaced:
                namespace = value.lstrip("=") if namespace is None else namespace
            else:
                return status(400, "BadRequest", '"%s" is not a known field selector: only '
                              '"metadata.name", "metadata.namespace"' % field)
        labels = {}
        for selector in filter(None, ",".join(query.get("labelSelector", [])).split(",")):
            key, equal, value = selector.partition("=")
            if not equal or key.endswith("!"):
                return status(400, "BadRequest", "unable to parse requirement: the stand-in "
                              "takes label selectors of the key=value form only")
            labels[key] = value.lstrip("=")

        def match(k, obj):
            meta = obj["metadata"]
            return k.resource == kind.resource and name in (None, meta["name"]) \
                and namespace in (None, meta.get("namespace", "")) \
                and all((meta.get("labels") or {}).get(a) == b for a, b in labels.items())

        if (query.get("watch") or [""])[0] in ("true", "1"):
            version = (query.get("resourceVersion") or [""])[0]
            timeout = float((query.get("timeoutSeconds") or ["0"])[0] or 0)
            return 200, Watch(self.server.store, match, version, timeout or None)
        objects, version = self.server.store.list(kind, namespace, name)
        return 200, {"kind": kind.kind + "List", "apiVersion": kind.group_version,
                     "metadata": {"resourceVersion": version},
                     "items": [o for o in objects if match(kind, o)]}

    def _discovery(self, segments):
        path = "/" + "/".join(segments)
        if path == "/version":
            return releases.version()
        if path in ("/api", "/apis"):
            # Aggregated discovery when the client offers to take it (every
            # kubectl from 1.27: v2beta1, and v2 from 1.30), else the legacy form.
            accept = self.headers.get("Accept") or ""
            for version in ("v2", "v2beta1")[releases.MINOR < 30:]:
                offered = "application/json;g=apidiscovery.k8s.io;v=%s;as=APIGroupDiscoveryList" \
                    % version
                if offered in accept.replace(" ", "").split(","):
                    return Typed(offered, kinds.aggregated(path == "/api", version))
            return kinds.core_versions() if path == "/api" else kinds.group_list()
        if path == "/openapi/v3":
            return openapi.v3_root()
        if path in ("/openapi/v2", "/swagger-2.0.0.pb-v1"):
            document = openapi.v2_document()
            if path.endswith("pb-v1") or "protobuf" in (self.headers.get("Accept") or ""):
                return openapi_protobuf.document(document)
            return document
        for gv in kinds.group_versions():
            prefix = kinds.prefix_of(gv)
            if path == prefix:
                return kinds.resource_list(gv)
            if path == "/openapi/v3" + prefix:
                return openapi.v3_document(gv)
        return None

    def _decode(self, kind, body):
        try:
            obj = json.loads(body)
        except ValueError as e:
            raise Refused(400, "BadRequest", "invalid JSON body: %s" % e)
        if not isinstance(obj, dict):
            raise Refused(400, "BadRequest", "the body of the request is not a JSON object")
        fields.check_types(kind, obj, strict=self._strict())
        return obj

    def _strict(self):
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
        return query.get("fieldValidation") == ["Strict"]

    def _create(self, kind, namespace, body, dry_run, manager):
        content_type = (self.headers.get("Content-Type") or "").split(";")[0].strip()
        if "protobuf" in content_type:
            # kubectl's typed requests (create namespace) send protobuf.
            raise Refused(415, "UnsupportedMediaType", "the body of the request was in an "
                          "unknown format - accepted media types include: application/json")
        obj = self._decode(kind, body)
        meta = obj.get("metadata") or {}
        if not meta.get("name"):
            return status(422, "Invalid", "metadata.name: Required value")
        if kind.namespaced and meta.get("namespace", namespace) != namespace:
            return status(400, "BadRequest", "the namespace of the provided object does not "
                          "match the namespace sent on the request")
        return 201, self.server.store.create(kind, namespace, meta["name"], obj, dry_run,
                                             manager)

    def _patch(self, kind, namespace, name, query, body, dry_run, manager):
        """A PATCH: merge, strategic merge or JSON patch, or server-side apply."""
        content_type = (self.headers.get("Content-Type") or "").split(";")[0].strip()
        accepted = openapi.patch_types(kind)
        if content_type not in accepted:
            raise Refused(415, "UnsupportedMediaType", "the body of the request was in an "
                          "unknown format - accepted media types include: " + ", ".join(
                              accepted))
        force = (query.get("force") or [""])[0]
        if force and content_type != openapi.APPLY_PATCH:
            raise Refused(422, "Invalid", 'PatchOptions.meta.k8s.io "" is invalid: force: '
                          "Forbidden: may not be specified for non-apply patch", {
                              "group": "meta.k8s.io", "kind": "PatchOptions", "causes": [{
                                  "reason": "FieldValueForbidden", "field": "force",
                                  "message": "Forbidden: may not be specified for non-apply "
                                  "patch"}]})
        try:
            patch = json.loads(body)
        except ValueError as e:
            if content_type == openapi.APPLY_PATCH:  # YAML that is not JSON
                raise Refused(400, "BadRequest", "error decoding YAML: the stand-in reads "
                              "apply bodies written as JSON only: %s" % e)
            raise Refused(400, "BadRequest", "invalid JSON patch: %s" % e)
        store = self.server.store
        if content_type == openapi.APPLY_PATCH:
            if not (query.get("fieldManager") or [""])[0]:
                raise Refused(422, "Invalid", 'PatchOptions.meta.k8s.io "" is invalid: '
                              "fieldManager: Required value: is required for apply patch", {
                                  "group": "meta.k8s.io", "kind": "PatchOptions", "causes": [{
                                      "reason": "FieldValueRequired", "field": "fieldManager",
                                      "message": "Required value: is required for apply "
                                      "patch"}]})
            if not isinstance(patch, dict):
                raise Refused(400, "BadRequest", "error decoding YAML: not an object")
            fields.check_types(kind, patch, apply_namespace=namespace)

            def apply(current):
                try:
                    return managed.apply(kind, current, patch, manager, force == "true")
                except managed.Conflicts as e:
                    message, details = managed.conflict_status(e.found, kind)
                    raise Refused(409, "Conflict", message, details)
            obj, created = store.update(kind, namespace, name, None, dry_run, manager,
                                        apply=apply)
            return (201 if created else 200), obj

        def change(current):
            try:
                if content_type == openapi.JSON_PATCH:
                    new = json_patch(current, patch)
                else:
                    new = merge_patch(current, patch, content_type.startswith(
                        "application/strategic"))
            except PatchError as e:
                raise Refused(422, "Invalid", str(e))
            if not isinstance(new, dict):
                raise Refused(422, "Invalid", "the patch does not make an object")
            fields.check_types(kind, new, strict=self._strict())
            return new
        return 200, store.update(kind, namespace, name, change, dry_run, manager)[0]


class Typed:
    """An answer sent with a content type of its own."""

    def __init__(self, content_type, body):
        self.content_type = content_type
        self.body = body


class Watch:
    """A watch answer: the events of matching objects, one JSON object a
    line, each {"type": ADDED|MODIFIED|DELETED|ERROR, "object": ...}, in
    HTTP chunks, as a real server streams them. From resourceVersion "" or
    "0" it starts with an ADDED event for each object there is; from a
    version it sends what changed after it (410 Gone when that is older than
    the events kept). Ends after timeoutSeconds, or when the server stops."""

    def __init__(self, store, match, version, timeout):
        self.store = store
        self.match = match
        self.version = version
        self.timeout = timeout

    def stream(self, handler):
        handler.send_response(200)
        handler.send_header("Content-Type", "application/json")
        handler.send_header("Transfer-Encoding", "chunked")
        handler.end_headers()
        store = self.store
        deadline = None if self.timeout is None else time.monotonic() + self.timeout
        try:
            with store.lock:
                if self.version in ("", "0"):
                    since = store.version
                    events = [("ADDED", copy.deepcopy(obj)) for k, obj in store.objects.values()
                              if self.match(k, obj)]
                else:
                    since = int(self.version) if self.version.isdigit() else 0
                    events = []
            while True:
                with store.lock:
                    while not events and not store.closed:
                        found = store.events_after(since, self.match)
                        if found is None:
                            events = [("ERROR", status(410, "Expired", "too old resource "
                                                       "version: %d (%d)" % (
                                                           since, store.events[0][0] - 1))[1])]
                            break
                        since = store.version
                        events = found
                        if events:
                            break
                        left = None if deadline is None else deadline - time.monotonic()
                        if left is not None and left <= 0:
                            break
                        store.changed.wait(left)
                    stop = not events
                for kind_of_event, obj in events:
                    line = json.dumps({"type": kind_of_event, "object": obj}).encode() + b"\n"
                    handler.wfile.write(b"%x\r\n%s\r\n" % (len(line), line))
                    if kind_of_event == "ERROR":
                        stop = True
                handler.wfile.flush()
                events = []
                if stop:
                    break
            handler.wfile.write(b"0\r\n\r\n")
        except OSError:  # the client went away
            handler.close_connection = True


class Server(http.server.ThreadingHTTPServer):
    """The HTTP server with the settings its handlers read."""

    daemon_threads = True

    def __init__(self, token, mode, store, verbose, fault_rules=(), admission=None):
        super().__init__(("127.0.0.1", 0), Handler)
        self.token = token
        self.mode = mode
        self.store = store
        self.verbose = verbose
        self.faults = faults.Faults(fault_rules)
        self.admission = admission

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


class Launched:
    """A server started as a child process, for tests and scripts.

    Use as a context manager; `kubeconfig` holds the text that reaches it."""

    def __init__(self, token, mode="ok", lifetime=120.0, directory=None, namespaces=(),
                 rollout="ready", cert=None, key=None, server_version=None, faults=(),
                 ready_services=(), clock_speed=1.0, establish=None):
        self.token = token
        self.directory = tempfile.mkdtemp(prefix="fake-apiserver-", dir=directory)
        self.dump_path = os.path.join(self.directory, "dump.json")
        kubeconfig_path = os.path.join(self.directory, "kubeconfig")
        self.process = subprocess.Popen(
            [sys.executable, os.path.abspath(__file__), "--token", token, "--mode", mode,
             "--lifetime", str(lifetime), "--kubeconfig", kubeconfig_path,
             "--dump", self.dump_path, "--rollout", str(rollout),
             "--clock-speed", str(clock_speed)]
            + [arg for n in namespaces for arg in ("--namespace", n)]
            + (["--cert", cert, "--key", key] if cert else [])
            + (["--establish", str(establish)] if establish is not None else [])
            + (["--server-version", server_version] if server_version else [])
            + [arg for f in faults for arg in ("--fault", f)]
            + [arg for s in ready_services for arg in ("--ready-service", s)],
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

    def control(self, method, path, body=None):
        """Sends a test switch (see Handler._control) and returns the decoded
        answer: control("PUT", "faults", [{"error": "conflict"}])."""
        authority = None
        for line in self.kubeconfig.splitlines():
            key, _, value = line.strip().partition(": ")
            if key == "certificate-authority-data":
                authority = base64.b64decode(value).decode()
        connection = http.client.HTTPSConnection(
            "127.0.0.1", self.port, timeout=30,
            context=ssl.create_default_context(cadata=authority))
        try:
            connection.request(method, "/fake-apiserver/" + path,
                               None if body is None else json.dumps(body),
                               {"Authorization": "Bearer " + self.token})
            answer = connection.getresponse()
            data = json.loads(answer.read())
        finally:
            connection.close()
        if answer.status != 200:
            raise RuntimeError("fake-apiserver refused %s %s: %s" % (method, path, data))
        return data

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
    parser.add_argument("--token", required=True,
                        help="the bearer token clients must send; any other gets 401")
    parser.add_argument("--kubeconfig", metavar="FILE",
                        help="written once the server listens: a kubeconfig that reaches it")
    parser.add_argument("--port-file", metavar="FILE",
                        help="written with the port once the server listens (also printed)")
    parser.add_argument("--dump", metavar="FILE",
                        help="JSON of every request and stored object, rewritten after each")
    parser.add_argument("--lifetime", type=float, default=120.0, metavar="S",
                        help="seconds until the server stops by itself (default 120)")
    parser.add_argument("--mode", choices=("ok", "forbid", "error"), default="ok",
                        help="ok: normal; forbid: writes get 403; error: writes get 500")
    parser.add_argument("--namespace", action="append", default=[], metavar="N",
                        help="a namespace that exists from the start (repeatable)")
    parser.add_argument("--rollout", type=controller.parse_mode, default="ready",
                        metavar="ready|N|never|failed",
                        help="workloads become ready at once (default), after N seconds, "
                        "never, or fail with ProgressDeadlineExceeded")
    parser.add_argument("--clock-speed", type=float, default=1.0, metavar="F",
                        help="how many times faster than real time the pods' clock runs")
    parser.add_argument("--establish", type=lambda v: None if v == "never" else float(v),
                        default=0.5, metavar="S|never",
                        help="seconds until a definition is Established (default 0.5), "
                        "or never")
    parser.add_argument("--cert", metavar="FILE",
                        help="serve this PEM certificate (chain) instead of a self-signed one")
    parser.add_argument("--key", metavar="FILE", help="the PEM private key of --cert")
    parser.add_argument("--server-version", type=releases.release, default=releases.NEWEST,
                        metavar="1.N", help="the release to pose as, 1.%d to 1.%d (default "
                        "the newest)" % (releases.OLDEST, releases.NEWEST))
    parser.add_argument("--fault", action="append", default=[], type=faults.parse_rule,
                        metavar="NAME[:N[:KIND]]",
                        help="answer the next N writes (of KIND) with error NAME (faults.py)")
    parser.add_argument("--ready-service", action="append", default=[],
                        metavar="NAMESPACE/NAME",
                        help="a service whose webhooks answer (webhooks.py)")
    parser.add_argument("--verbose", action="store_true", help="log every request on stderr")
    args = parser.parse_args(argv)

    if bool(args.cert) != bool(args.key):
        parser.error("--cert and --key go together")
    if not args.cert and shutil.which("openssl") is None:
        sys.stderr.write("fake-apiserver: the openssl tool is needed to make a certificate\n")
        return 1
    scratch = tempfile.mkdtemp(prefix="fake-apiserver-")
    try:
        cert, key = (args.cert, args.key) if args.cert else make_certificate(scratch)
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

    kinds.serve_release(args.server_version)
    clock = pods.Clock(args.clock_speed)
    store = Store(args.dump, args.namespace, checks=fields.validate, rollout=args.rollout,
                  workloads=pods.Workloads(clock), establish=args.establish)
    admission = webhooks.Admission(store, store.checks,
                                   [s.partition("/")[::2] for s in args.ready_service])
    store.checks = admission.check
    server = Server(args.token, args.mode, store, args.verbose, args.fault, admission)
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
    pods.start(store, stop)
    stop.wait(args.lifetime)
    store.close()  # ends the watches
    server.shutdown()
    server.server_close()
    store.dump()
    return 0


if __name__ == "__main__":
    sys.exit(main())

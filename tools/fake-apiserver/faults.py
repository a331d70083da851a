"""Passing trouble of a real control plane, on request: the stand-in answers
chosen requests with the error a real API server (or etcd behind it, or an
admission webhook it calls) gives, with its status code, headers and body.

A rule is {"error": NAME, "count": N, "kind": K, "methods": [...], "skip": S}:
after S requests it lets pass, the next N (-1: every one) that use one of
the methods (default: those that write, POST PUT PATCH DELETE; GET takes
reads, lists and watches) on objects of kind K when given (a kind such as
"Deployment" or a plural such as "deployments") get error NAME. Discovery
and the OpenAPI documents never fail. Rules are tried in order; each request
is taken by at most one. From the command line: --fault NAME[:N[:KIND]].

The errors, and where the real text comes from:
  leader-changed, request-timed-out
      etcd's "etcdserver: leader changed" / "etcdserver: request timed out"
      (rpctypes), which the registry passes on unconverted, so the
      apiserver's ErrorToAPIStatus makes it a 500 Status without a reason.
  unavailable
      503 with the plain text "service unavailable" of the aggregator's
      proxyError; kubectl words it "the server is currently unable to
      handle the request".
  too-many-requests
      429 with "Retry-After: 1" and the plain text "Too many requests,
      please try again later." of the max-in-flight filter. kubectl's
      client honours Retry-After and tries again by itself (up to 10
      times); only after that does it report "the server has received too
      many requests and has asked us to try again later".
  conflict
      409 Conflict "Operation cannot be fulfilled on <resource> "<name>": the
      object has been modified; please apply your changes to the latest
      version and try again" (apimachinery's NewConflict with the registry's
      optimistic lock message).
  webhook-refused, webhook-no-endpoints, webhook-deadline, webhook-eof
      a validating webhook with failurePolicy Fail that cannot be called
      (see webhooks.py): 500 InternalError "Internal error occurred: failed
      calling webhook ...: failed to call webhook: Post ...: <cause>".
  reset
      no answer: the connection is reset once the request is read, as by a
      load balancer in front of a restarting server; the client's own
      network code words it ("read: connection reset by peer"). Its status
      in the request log is 0.
The network's time-outs (a TLS handshake or a read that never ends) are
not made: kubectl waits 10 s or more for them.
"""

import json
import socket
import struct
import threading

import webhooks
from store import Refused

# A webhook as the webhook-* errors name it.
FAULT_HOOK = {"name": "validate.webhook.local",
              "clientConfig": {"service": {"namespace": "webhook-system", "name": "webhook",
                                           "path": "/validate"}}}


class Raw:
    """An answer that is not JSON: a plain text body and its headers, as Go's
    http.Error writes them."""

    def __init__(self, text, headers=()):
        self.data = (text + "\n").encode()
        self.headers = list(headers)

    def send(self, handler, code):
        handler.send_response(code)
        handler.send_header("Content-Type", "text/plain; charset=utf-8")
        handler.send_header("X-Content-Type-Options", "nosniff")
        for name, value in self.headers:
            handler.send_header(name, value)
        handler.send_header("Content-Length", str(len(self.data)))
        handler.end_headers()
        handler.wfile.write(self.data)


class Reset(Raw):
    """No answer at all: the connection closed with a TCP reset (SO_LINGER 0)."""

    def __init__(self):
        super().__init__("")

    def send(self, handler, code):
        handler.close_connection = True
        handler.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                      struct.pack("ii", 1, 0))
        handler.connection.close()


def answer(error, kind, name):
    """(code, Raw) of a plain-text `error` for a request on `kind`'s object
    `name`; the others are raised as the Refused they are."""
    if error in ("leader-changed", "request-timed-out"):
        raise Refused(500, None, "etcdserver: " + error.replace("-", " "))
    if error == "unavailable":
        return 503, Raw("service unavailable")
    if error == "too-many-requests":
        return 429, Raw("Too many requests, please try again later.", [("Retry-After", "1")])
    if error == "reset":
        return 0, Reset()
    if error == "conflict":
        raise Refused(409, "Conflict", 'Operation cannot be fulfilled on %s "%s": the object '
                      "has been modified; please apply your changes to the latest version "
                      "and try again" % (kind.resource, name or ""),
                      {"name": name, "group": kind.group, "kind": kind.plural})
    cause = webhooks.CAUSES[error[len("webhook-"):]]
    message = webhooks.call_failure(FAULT_HOOK, cause("webhook"))
    raise Refused(500, "InternalError", "Internal error occurred: " + message,
                  {"causes": [{"message": message}]})


WRITES = ("POST", "PUT", "PATCH", "DELETE")
ERRORS = ("leader-changed", "request-timed-out", "unavailable", "too-many-requests", "conflict",
          "webhook-refused", "webhook-no-endpoints", "webhook-deadline", "webhook-eof", "reset")


def parse_rule(text):
    """A rule from NAME[:N[:KIND]]; ValueError for an unknown error or count."""
    error, _, rest = text.partition(":")
    count, _, kind = rest.partition(":")
    return check_rule({"error": error, "count": int(count or 1), "kind": kind or None})


def check_rule(rule):
    if not isinstance(rule, dict) or rule.get("error") not in ERRORS:
        raise ValueError("unknown fault %r: one of %s" % (rule, ", ".join(ERRORS)))
    count = rule.get("count", 1)
    if not isinstance(count, int) or count < -1:
        raise ValueError("a fault's count is a whole number, or -1 for every request")
    methods = rule.get("methods", list(WRITES))
    if not isinstance(methods, list) or not set(methods) <= set(WRITES + ("GET",)):
        raise ValueError("a fault's methods are a list of GET, POST, PUT, PATCH, DELETE")
    skip = rule.get("skip", 0)
    if not isinstance(skip, int) or skip < 0:
        raise ValueError("a fault's skip is a whole number")
    return {"error": rule["error"], "count": count, "kind": rule.get("kind") or None,
            "methods": methods, "skip": skip}


class Faults:
    """The rules in force and how many requests each has failed. Thread-safe."""

    def __init__(self, rules=()):
        self.lock = threading.Lock()
        self.rules = list(rules)
        self.answered = []  # the error names given, in order

    def replace(self, rules):
        if not isinstance(rules, list):
            raise ValueError("the faults are a list of rules")
        rules = [check_rule(r) for r in rules]
        with self.lock:
            self.rules = rules

    def take(self, method, kind, name, body):
        """The answer for this request when a rule claims it (raised when it
        is a Status), else None."""
        with self.lock:
            for rule in self.rules:
                if rule["count"] == 0 or method not in rule["methods"] \
                        or rule["kind"] not in (None, kind.kind, kind.plural):
                    continue
                if rule["skip"] > 0:
                    rule["skip"] -= 1
                    return None
                if rule["count"] > 0:
                    rule["count"] -= 1
                self.answered.append(rule["error"])
                break
            else:
                return None
        if name is None and body:  # a create names its object in the body
            try:
                name = (json.loads(body).get("metadata") or {}).get("name")
            except (ValueError, AttributeError):
                name = None
        return answer(rule["error"], kind, name)

    def state(self):
        with self.lock:
            return {"rules": [dict(r) for r in self.rules], "answered": list(self.answered)}

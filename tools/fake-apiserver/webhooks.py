"""Admission webhooks as a real server calls them, without dialling any.

Before an object is stored (a create, or a change of one), the mutating and
then, after the field checks, the validating webhooks of the stored
MutatingWebhookConfigurations and ValidatingWebhookConfigurations whose
rules, namespaceSelector and objectSelector match it are "called" in the
order of their configurations' names. A webhook's service is never dialled:
what a call gives is the service's state here, set by a test (PUT
/fake-apiserver/services/<namespace>/<name> {"state": ...} or
--ready-service NAMESPACE/NAME):
  ready         the webhook allows the object (and changes nothing)
  no-endpoints  the service has no ready endpoint (the state of a stored
                service nobody set: its pods are not up yet)
  refused       its endpoint refuses the connection
  deadline      it does not answer within timeoutSeconds
  eof           it closes the connection without an answer
A service that is not stored gives `service "<name>" not found`. A webhook
reached through clientConfig.url allows. Each call that fails with
failurePolicy Fail (the default) refuses the object with the server's 500
InternalError text; with Ignore the call is skipped. matchConditions,
matchPolicy, DELETE and CONNECT operations and subresources are not
modelled; webhooks are not called for webhook configurations themselves.

The texts follow the apiserver's webhook dispatchers (`failed to call
webhook: %w` around the client's `Post "<url>": <cause>`), ErrCallingWebhook
(`failed calling webhook %q: %v`), the webhook client's URL
(https://<name>.<namespace>.svc:<port, 443><path>, with ?timeout=<N>s from
timeoutSeconds, 10 by default) and the endpoint resolver
(`no endpoints available for service %q`), all made an InternalError by
NewInternalError."""

import posixpath
import threading

import kinds
from store import Refused

# What a failed call says after the URL, by the service's state.
CAUSES = {
    "no-endpoints": lambda service: 'no endpoints available for service "%s"' % service,
    "refused": lambda service: "dial tcp 10.96.0.10:443: connect: connection refused",
    "deadline": lambda service: "context deadline exceeded",
    "eof": lambda service: "EOF",
    "missing": lambda service: 'service "%s" not found' % service,
}
SERVICES = next(k for k in kinds.BUILTIN if k.kind == "Service")
STATES = ("ready",) + tuple(s for s in CAUSES if s != "missing")
CONFIGURATIONS = {"MutatingWebhookConfiguration": "mutating",
                  "ValidatingWebhookConfiguration": "validating"}


def hook_url(hook):
    """The URL the apiserver posts a webhook's review to."""
    service = (hook.get("clientConfig") or {}).get("service") or {}
    path = posixpath.normpath("/" + (service.get("path") or "").lstrip("/"))
    return "https://%s.%s.svc:%d%s?timeout=%ds" % (
        service.get("name"), service.get("namespace"), service.get("port") or 443, path,
        hook.get("timeoutSeconds") or 10)


def call_failure(hook, cause):
    """The error of a call of `hook` that failed with `cause`."""
    return 'failed calling webhook "%s": failed to call webhook: Post "%s": %s' % (
        hook.get("name"), hook_url(hook), cause)


def selects(selector, labels):
    """Whether a label selector (None or {} selects everything) takes labels."""
    selector = selector or {}
    labels = labels or {}
    if any(labels.get(k) != v for k, v in (selector.get("matchLabels") or {}).items()):
        return False
    for e in selector.get("matchExpressions") or []:
        key, op, values = e.get("key"), e.get("operator"), e.get("values") or []
        if (op == "In" and labels.get(key) not in values) or \
                (op == "NotIn" and key in labels and labels[key] in values) or \
                (op == "Exists" and key not in labels) or \
                (op == "DoesNotExist" and key in labels):
            return False
    return True


def _rule_takes(rule, kind, operation):
    def has(field, value):
        return value in (rule.get(field) or []) or "*" in (rule.get(field) or [])
    scope = rule.get("scope") or "*"
    return has("operations", operation) and has("apiGroups", kind.group) \
        and has("apiVersions", kind.version) \
        and (has("resources", kind.plural) or "*/*" in (rule.get("resources") or [])) \
        and scope in ("*", "Namespaced" if kind.namespaced else "Cluster")


class Admission:
    """The webhooks' decisions, as a Store's `checks`: wraps the field checks
    `inner`. Called under the store's lock, so it reads the store directly."""

    def __init__(self, store, inner, ready=()):
        self.store = store
        self.inner = inner
        self.lock = threading.Lock()
        self.services = {tuple(s): "ready" for s in ready}  # (namespace, name) -> state
        self.calls = []  # (webhook name, what the call gave), in order

    def set_service(self, namespace, name, state):
        if state not in STATES:
            raise ValueError("a service's state is one of " + ", ".join(STATES))
        with self.lock:
            self.services[(namespace, name)] = state

    def state(self):
        with self.lock:
            return {"services": [{"namespace": n, "name": s, "state": v}
                                 for (n, s), v in self.services.items()],
                    "calls": [{"webhook": w, "result": r} for w, r in self.calls]}

    def check(self, kind, obj, *rest):
        meta = obj.get("metadata") or {}
        namespace = meta.get("namespace", "")
        if kind.group == kinds.ADMISSION:
            return self.inner(kind, obj, *rest)
        current = self.store.objects.get((kind.resource, namespace, meta.get("name")))
        operation = "UPDATE" if current else "CREATE"
        labels = [meta.get("labels")] + ([current[1]["metadata"].get("labels")] if current else [])
        namespace_labels = None  # cluster-wide objects but namespaces are never left out
        if kind is kinds.NAMESPACES or kind.namespaced:
            name = meta["name"] if kind is kinds.NAMESPACES else namespace
            found = obj if kind is kinds.NAMESPACES else \
                (self.store.objects.get((kinds.NAMESPACES.resource, "", name)) or (0, {}))[1]
            # A real server gives every namespace this label.
            namespace_labels = dict((found.get("metadata") or {}).get("labels") or {},
                                    **{"kubernetes.io/metadata.name": name})
        hooks = {"mutating": [], "validating": []}
        for config_kind, config in sorted(
                ((k, o) for k, o in self.store.objects.values() if k.group == kinds.ADMISSION
                 and k.kind in CONFIGURATIONS), key=lambda ko: ko[1]["metadata"]["name"]):
            for hook in config.get("webhooks") or []:
                if any(_rule_takes(r, kind, operation) for r in hook.get("rules") or []) \
                        and (namespace_labels is None
                             or selects(hook.get("namespaceSelector"), namespace_labels)) \
                        and any(selects(hook.get("objectSelector"), l) for l in labels):
                    hooks[CONFIGURATIONS[config_kind.kind]].append(hook)
        self._call(hooks["mutating"])
        self.inner(kind, obj, *rest)
        self._call(hooks["validating"])

    def _call(self, hooks):
        for hook in hooks:
            service = (hook.get("clientConfig") or {}).get("service")
            if service is None:
                result = "ready"
            else:
                key = (service.get("namespace"), service.get("name"))
                stored = (SERVICES.resource, key[0], key[1]) in self.store.objects
                with self.lock:
                    result = self.services.get(key, "no-endpoints" if stored else "missing")
            with self.lock:
                self.calls.append((hook.get("name"), result))
            if result == "ready" or hook.get("failurePolicy") == "Ignore":
                continue
            message = call_failure(hook, CAUSES[result](service.get("name")))
            raise Refused(500, "InternalError", "Internal error occurred: " + message,
                          {"causes": [{"message": message}]})

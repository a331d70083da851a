"""The table of kinds the stand-in server knows, and the discovery documents
built from it. Discovery, the OpenAPI documents, URL routing and storage all
read this one table, so a kind added here is served everywhere. Kinds that
CustomResourceDefinitions declare join the table while their definition is
stored (`set_custom`)."""

import re

import releases


class Kind:
    """One kind of object the server keeps: its names, its scope, the shape
    of its body and the first release that serves it."""

    def __init__(self, group, version, plural, kind, namespaced=True, short_names=(),
                 body="spec", schema=None, categories=(), since=releases.OLDEST):
        self.group = group
        self.version = version
        self.plural = plural
        self.kind = kind
        self.namespaced = namespaced
        self.short_names = list(short_names)
        # The shape of the kind's body where the server's rules look at it
        # ("workload" and "cronjob" have pod templates, see fields.py), or
        # "custom" for a CustomResourceDefinition's kind, whose OpenAPI v3
        # schema is `schema` (None when the definition gives none).
        self.body = body
        self.schema = schema
        self.categories = list(categories)
        # The first release (minor) that serves the kind.
        self.since = since

    @property
    def group_version(self):
        return self.version if not self.group else self.group + "/" + self.version

    @property
    def prefix(self):
        # URL prefix of the group-version: /api/v1 or /apis/<group>/<version>.
        return "/api/v1" if not self.group else "/apis/" + self.group_version

    @property
    def schema_name(self):
        if self.body == "custom":  # as a real server names them: reversed group
            return "%s.%s.%s" % (".".join(reversed(self.group.split("."))), self.version,
                                 self.kind)
        if self.group.endswith(".k8s.io") and self.group.split(".")[0] in AGGREGATOR_GROUPS:
            package = AGGREGATOR_GROUPS[self.group.split(".")[0]]
            return "%s.%s.%s" % (package, self.version, self.kind)
        package = "core" if not self.group else self.group.split(".")[0]
        return "io.k8s.api.%s.%s.%s" % (package, self.version, self.kind)

    @property
    def resource(self):
        # The plural as errors name it: "deployments.apps", "configmaps".
        return self.plural if not self.group else self.plural + "." + self.group

    def collection_path(self):
        # As the OpenAPI documents write it, with a {namespace} parameter.
        if self.namespaced:
            return "%s/namespaces/{namespace}/%s" % (self.prefix, self.plural)
        return "%s/%s" % (self.prefix, self.plural)

    def gvk(self):
        return {"group": self.group, "version": self.version, "kind": self.kind}


# Kinds served by other API servers than the core one, whose schemas live in
# other Go packages.
AGGREGATOR_GROUPS = {
    "apiextensions": "io.k8s.apiextensions-apiserver.pkg.apis.apiextensions",
    "apiregistration": "io.k8s.kube-aggregator.pkg.apis.apiregistration",
}
RBAC = "rbac.authorization.k8s.io"
CRD_GROUP = "apiextensions.k8s.io"
ADMISSION = "admissionregistration.k8s.io"
BUILTIN = [
    Kind("", "v1", "namespaces", "Namespace", namespaced=False, short_names=["ns"]),
    Kind("", "v1", "configmaps", "ConfigMap", short_names=["cm"], body="configmap"),
    Kind("", "v1", "secrets", "Secret", body="secret"),
    Kind("", "v1", "services", "Service", short_names=["svc"], body="service"),
    Kind("", "v1", "serviceaccounts", "ServiceAccount", short_names=["sa"],
         body="serviceaccount"),
    Kind("", "v1", "persistentvolumeclaims", "PersistentVolumeClaim", short_names=["pvc"]),
    Kind("", "v1", "replicationcontrollers", "ReplicationController", short_names=["rc"],
         body="workload"),
    Kind("", "v1", "resourcequotas", "ResourceQuota", short_names=["quota"]),
    Kind("", "v1", "limitranges", "LimitRange", short_names=["limits"]),
    Kind("apps", "v1", "deployments", "Deployment", short_names=["deploy"], body="workload"),
    Kind("apps", "v1", "statefulsets", "StatefulSet", short_names=["sts"], body="workload"),
    Kind("apps", "v1", "daemonsets", "DaemonSet", short_names=["ds"], body="workload"),
    Kind("batch", "v1", "jobs", "Job", body="workload"),
    Kind("batch", "v1", "cronjobs", "CronJob", short_names=["cj"], body="cronjob"),
    Kind("networking.k8s.io", "v1", "ingresses", "Ingress", short_names=["ing"]),
    Kind("networking.k8s.io", "v1", "networkpolicies", "NetworkPolicy", short_names=["netpol"]),
    Kind("networking.k8s.io", "v1", "ingressclasses", "IngressClass", namespaced=False),
    Kind("autoscaling", "v2", "horizontalpodautoscalers", "HorizontalPodAutoscaler",
         short_names=["hpa"]),
    Kind("policy", "v1", "poddisruptionbudgets", "PodDisruptionBudget", short_names=["pdb"]),
    Kind(RBAC, "v1", "roles", "Role", body="role"),
    Kind(RBAC, "v1", "rolebindings", "RoleBinding", body="binding"),
    Kind(RBAC, "v1", "clusterroles", "ClusterRole", namespaced=False, body="role"),
    Kind(RBAC, "v1", "clusterrolebindings", "ClusterRoleBinding", namespaced=False,
         body="binding"),
    Kind("storage.k8s.io", "v1", "storageclasses", "StorageClass", namespaced=False,
         short_names=["sc"], body="storageclass"),
    Kind("scheduling.k8s.io", "v1", "priorityclasses", "PriorityClass", namespaced=False,
         short_names=["pc"], body="priorityclass"),
    Kind(ADMISSION, "v1", "validatingwebhookconfigurations", "ValidatingWebhookConfiguration",
         namespaced=False, body="webhooks"),
    Kind(ADMISSION, "v1", "mutatingwebhookconfigurations", "MutatingWebhookConfiguration",
         namespaced=False, body="webhooks"),
    Kind(ADMISSION, "v1", "validatingadmissionpolicies", "ValidatingAdmissionPolicy",
         namespaced=False, since=30),
    Kind(ADMISSION, "v1", "validatingadmissionpolicybindings",
         "ValidatingAdmissionPolicyBinding", namespaced=False, since=30),
    Kind("apiregistration.k8s.io", "v1", "apiservices", "APIService", namespaced=False),
    Kind(CRD_GROUP, "v1", "customresourcedefinitions", "CustomResourceDefinition",
         namespaced=False, short_names=["crd", "crds"], body="crd"),
]
NAMESPACES = BUILTIN[0]
CRDS = BUILTIN[-1]
# The kinds served now: the built-in ones, then those of stored
# CustomResourceDefinitions. Replaced whole, never changed in place, so a
# reader in another thread sees one table or the other.
KINDS = list(BUILTIN)
# The built-in kinds of the release being served.
SERVED = list(BUILTIN)
# The kinds whose status the stand-in controller fills, and that can be watched
# for a rollout.
WORKLOADS = ("Deployment", "StatefulSet", "DaemonSet")
# What the server does with every kind (no PUT, so no "update").
DISCOVERY_VERBS = ["create", "delete", "get", "list", "patch", "watch"]


def set_custom(custom):
    """Serves the built-in kinds and these, replacing earlier custom ones."""
    global KINDS
    KINDS = SERVED + list(custom)


def serve_release(minor):
    """Serves the built-in kinds of release 1.<minor> (and no custom ones)."""
    global SERVED
    releases.serve(minor)
    SERVED = [k for k in BUILTIN if k.since <= minor]
    set_custom(())


def group_versions():
    """Core first, then the groups by name, each group's versions newest
    first by Kubernetes' version order: the order discovery lists them in."""
    return sorted({k.group_version for k in KINDS},
                  key=lambda gv: ("/" in gv, gv.split("/")[0],
                                  version_order(gv.split("/")[-1])))


def version_order(version):
    """Sort key putting GA before beta before alpha, higher numbers first,
    and versions of any other shape last by name."""
    found = re.fullmatch(r"v(\d+)(?:(alpha|beta)(\d+))?", version)
    if not found:
        return (3, 0, 0, version)
    major, level, minor = found.groups()
    return ({None: 0, "beta": 1, "alpha": 2}[level], -int(major), -int(minor or 0), "")


def kinds_of(group_version):
    return [k for k in KINDS if k.group_version == group_version]


def find(group, kind):
    """The served kind of this group with this kind name, or None."""
    return next((k for k in KINDS if k.group == group and k.kind == kind), None)


def prefix_of(group_version):
    return "/api/v1" if group_version == "v1" else "/apis/" + group_version


def resource_list(group_version):
    return {
        "kind": "APIResourceList",
        "apiVersion": "v1",
        "groupVersion": group_version,
        "resources": [{
            "name": k.plural,
            "singularName": k.kind.lower(),
            "namespaced": k.namespaced,
            "kind": k.kind,
            "verbs": DISCOVERY_VERBS,
            "shortNames": k.short_names,
            **({"categories": k.categories} if k.categories else {}),
        } for k in kinds_of(group_version)],
    }


def group_list():
    groups = {}
    for gv in group_versions():
        if "/" not in gv:
            continue
        name, version = gv.split("/")
        groups.setdefault(name, []).append({"groupVersion": gv, "version": version})
    return {"kind": "APIGroupList", "apiVersion": "v1", "groups": [
        {"name": name, "versions": versions, "preferredVersion": versions[0]}
        for name, versions in groups.items()]}


def aggregated(core, version):
    """The aggregated discovery document (apidiscovery.k8s.io `version`) of
    the core group (/api) or of the named groups (/apis): every group with
    its versions, preferred first, and each version's resources."""
    groups = {}
    for gv in group_versions():
        if ("/" not in gv) != core:
            continue
        name = gv.split("/")[0] if "/" in gv else ""
        groups.setdefault(name, []).append({
            "version": gv.split("/")[-1], "freshness": "Current",
            "resources": [{
                "resource": k.plural, "singularResource": k.kind.lower(),
                "responseKind": k.gvk(), "scope": "Namespaced" if k.namespaced else "Cluster",
                "verbs": DISCOVERY_VERBS,
                **({"shortNames": k.short_names} if k.short_names else {}),
                **({"categories": k.categories} if k.categories else {}),
            } for k in kinds_of(gv)]})
    return {"kind": "APIGroupDiscoveryList", "apiVersion": "apidiscovery.k8s.io/" + version,
            "metadata": {}, "items": [{"metadata": {"name": name} if name else {},
                                       "versions": versions}
                                      for name, versions in groups.items()]}


def core_versions():
    return {"kind": "APIVersions", "versions": ["v1"],
            "serverAddressByClientCIDRs": [{"clientCIDR": "0.0.0.0/0",
                                            "serverAddress": "127.0.0.1"}]}


def route(segments):
    """(kind, namespace, name) for an object or collection URL, else None.

    Namespaced: <prefix>/namespaces/<ns>/<plural>[/<name>]; cluster-wide:
    <prefix>/<plural>[/<name>] (a Namespace is /api/v1/namespaces/<name>).
    name is None for the collection; namespace is "" for cluster-wide kinds,
    and None for the collection of a namespaced kind across all namespaces."""
    for gv in group_versions():
        prefix = [s for s in prefix_of(gv).split("/") if s]
        if segments[:len(prefix)] != prefix:
            continue
        rest = segments[len(prefix):]
        for k in kinds_of(gv):
            if k.namespaced and len(rest) in (3, 4) and rest[0] == "namespaces" \
                    and rest[2] == k.plural:
                return k, rest[1], rest[3] if len(rest) == 4 else None
            if k.namespaced and rest == [k.plural]:
                return k, None, None
            if not k.namespaced and len(rest) in (1, 2) and rest[0] == k.plural:
                return k, "", rest[1] if len(rest) == 2 else None
    return None

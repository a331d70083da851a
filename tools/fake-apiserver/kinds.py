"""The table of kinds the stand-in server knows, and the discovery documents
built from it. Discovery, the OpenAPI documents, URL routing and storage all
read this one table, so a kind added here is served everywhere."""


class Kind:
    """One kind of object the server keeps: its names, its scope and the
    top-level fields its schema declares (see openapi.py for the bodies)."""

    def __init__(self, group, version, plural, kind, namespaced=True, short_names=(),
                 body="spec"):
        self.group = group
        self.version = version
        self.plural = plural
        self.kind = kind
        self.namespaced = namespaced
        self.short_names = list(short_names)
        # Which schema body the kind has: a key of openapi.BODIES.
        self.body = body

    @property
    def group_version(self):
        return self.version if not self.group else self.group + "/" + self.version

    @property
    def prefix(self):
        # URL prefix of the group-version: /api/v1 or /apis/<group>/<version>.
        return "/api/v1" if not self.group else "/apis/" + self.group_version

    @property
    def schema_name(self):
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


RBAC = "rbac.authorization.k8s.io"
KINDS = [
    Kind("", "v1", "namespaces", "Namespace", namespaced=False, short_names=["ns"]),
    Kind("", "v1", "configmaps", "ConfigMap", short_names=["cm"], body="configmap"),
    Kind("", "v1", "secrets", "Secret", body="secret"),
    Kind("", "v1", "services", "Service", short_names=["svc"], body="service"),
    Kind("", "v1", "serviceaccounts", "ServiceAccount", short_names=["sa"],
         body="serviceaccount"),
    Kind("", "v1", "persistentvolumeclaims", "PersistentVolumeClaim", short_names=["pvc"]),
    Kind("apps", "v1", "deployments", "Deployment", short_names=["deploy"], body="workload"),
    Kind("apps", "v1", "statefulsets", "StatefulSet", short_names=["sts"], body="workload"),
    Kind("apps", "v1", "daemonsets", "DaemonSet", short_names=["ds"], body="workload"),
    Kind("batch", "v1", "jobs", "Job", body="workload"),
    Kind("batch", "v1", "cronjobs", "CronJob", short_names=["cj"], body="cronjob"),
    Kind("networking.k8s.io", "v1", "ingresses", "Ingress", short_names=["ing"]),
    Kind("networking.k8s.io", "v1", "networkpolicies", "NetworkPolicy", short_names=["netpol"]),
    Kind("autoscaling", "v2", "horizontalpodautoscalers", "HorizontalPodAutoscaler",
         short_names=["hpa"]),
    Kind("policy", "v1", "poddisruptionbudgets", "PodDisruptionBudget", short_names=["pdb"]),
    Kind(RBAC, "v1", "roles", "Role", body="role"),
    Kind(RBAC, "v1", "rolebindings", "RoleBinding", body="binding"),
    Kind(RBAC, "v1", "clusterroles", "ClusterRole", namespaced=False, body="role"),
    Kind(RBAC, "v1", "clusterrolebindings", "ClusterRoleBinding", namespaced=False,
         body="binding"),
]
NAMESPACES = KINDS[0]
# Core first, then the groups by name: the order discovery lists them in.
GROUP_VERSIONS = sorted({k.group_version for k in KINDS}, key=lambda gv: ("/" in gv, gv))
DISCOVERY_VERBS = ["create", "delete", "get", "patch"]


def kinds_of(group_version):
    return [k for k in KINDS if k.group_version == group_version]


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
        } for k in kinds_of(group_version)],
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


def core_versions():
    return {"kind": "APIVersions", "versions": ["v1"],
            "serverAddressByClientCIDRs": [{"clientCIDR": "0.0.0.0/0",
                                            "serverAddress": "127.0.0.1"}]}


def route(segments):
    """(kind, namespace, name) for an object or collection URL, else None.

    Namespaced: <prefix>/namespaces/<ns>/<plural>[/<name>]; cluster-wide:
    <prefix>/<plural>[/<name>] (a Namespace is /api/v1/namespaces/<name>).
    name is None for the collection; namespace is "" for cluster-wide kinds."""
    for gv in GROUP_VERSIONS:
        prefix = [s for s in prefix_of(gv).split("/") if s]
        if segments[:len(prefix)] != prefix:
            continue
        rest = segments[len(prefix):]
        for k in kinds_of(gv):
            if k.namespaced and len(rest) in (3, 4) and rest[0] == "namespaces" \
                    and rest[2] == k.plural:
                return k, rest[1], rest[3] if len(rest) == 4 else None
            if not k.namespaced and len(rest) in (1, 2) and rest[0] == k.plural:
                return k, "", rest[1] if len(rest) == 2 else None
    return None

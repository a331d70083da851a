"""The stand-in's workload controllers and kubelet: ReplicaSets and Pods for
Deployments, Pods for StatefulSets and DaemonSets, with owner references,
labels (`pod-template-hash`, `controller-revision-hash`,
`pod-template-generation`) and the workload status their real controllers
report, counted from the pods.

A pod's fate follows its containers' images (init containers first; the
first image that names a fate decides, in the order below):
  ...pull-error...     waiting ErrImagePull at once, then ImagePullBackOff
                       ("Back-off pulling image ...") one second later;
                       Warning events Failed
  ...crash...          runs for one second, then exits 1 and waits in
                       CrashLoopBackOff, a restart every 5 s; the previous
                       log is the container's args, one a line (or two
                       lines naming the container); Warning event BackOff
  ...unschedulable...  Pending, PodScheduled False: "0/1 nodes are
                       available: 1 Insufficient cpu. ..."; Warning event
                       FailedScheduling from default-scheduler
  ...slow-N...         running, ready N seconds after it was made
  anything else        running and ready at once
Seconds are those of the Clock, which --clock-speed runs faster than real
time; a Deployment's progressDeadlineSeconds counts on it too: with no new
ready pod for that long its Progressing condition turns False with
ProgressDeadlineExceeded.

Simplifications: one node (node-1); a new Deployment template replaces the
old ReplicaSet's pods at once (no surge); a StatefulSet with OrderedReady
makes pod N+1 only once pod N is ready; a StatefulSet's partition keeps the
pods below it at the old revision; deleting a workload deletes its
children at once.

Texts follow the published sources: the kubelet's image pull and back-off
messages (pkg/kubelet/images/image_manager.go,
pkg/kubelet/kuberuntime/kuberuntime_manager.go), the scheduler's as a
real cluster logs it (kubernetes/kubernetes#121007), the deployment
controller's condition reasons and messages (pkg/controller/deployment/
util), and the events' field selectors (pkg/apis/core/v1/conversion.go,
pkg/apis/events/v1/conversion.go)."""

import copy
import datetime
import hashlib
import json
import re
import threading
import time
import uuid

import kinds

NODE = "node-1"
# The alphabet of generated name suffixes (k8s.io/apimachinery rand).
ALPHABET = "bcdfghjklmnpqrstvwxz2456789"
DOOMED_PULL = "ErrImagePull"
TICK = 0.05  # real seconds between the controller's looks


class Clock:
    """Seconds since start, `speed` times faster than the monotonic clock."""

    def __init__(self, speed=1.0):
        self.speed = speed
        self.start = time.monotonic()

    def now(self):
        return (time.monotonic() - self.start) * self.speed


def _stamp():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def _hash(text, length=10):
    digest = hashlib.sha256(text.encode()).digest()
    return "".join(ALPHABET[b % len(ALPHABET)] for b in digest[:length])


def template_hash(obj):
    template = (obj.get("spec") or {}).get("template")
    return _hash(json.dumps(template, sort_keys=True), 10)


def fate(image):
    """(what, seconds) for a container image: what in pull-error, crash,
    unschedulable, slow, ready."""
    for what in ("pull-error", "crash", "unschedulable"):
        if what in image:
            return what, 0
    slow = re.search(r"slow-(\d+)", image)
    if slow:
        return "slow", int(slow.group(1))
    return "ready", 0


class Workloads:
    """Keeps the pods of every stored Deployment, StatefulSet and DaemonSet
    and their status. All methods run under the store's lock."""

    def __init__(self, clock):
        self.clock = clock
        self.made = {}  # pod uid -> clock seconds when made
        self.progress = {}  # deployment uid -> (ready count, clock seconds)
        self.counter = 0

    # -- called by the store ------------------------------------------------

    def observe(self, store, kind, obj):
        """A workload was written: makes its children and sets obj's status."""
        self._reconcile(store, kind, obj)

    def tick(self, store):
        """Moves every workload on by the clock; stores what changed."""
        for key, (kind, obj) in list(store.objects.items()):
            if kind.kind in kinds.WORKLOADS and kind.body != "custom" and \
                    isinstance((obj.get("spec") or {}).get("template"), dict):
                new = copy.deepcopy(obj)
                self._reconcile(store, kind, new)
                if new["status"] != obj.get("status"):
                    store.put(kind, new)
        owners = {obj["metadata"]["uid"] for _, obj in store.objects.values()}
        for key, (kind, obj) in list(store.objects.items()):
            refs = obj["metadata"].get("ownerReferences") or []
            if kind in (PODS, REPLICA_SETS) and refs and refs[0]["uid"] not in owners:
                store.remove(key)

    # -- the controllers ------------------------------------------------------

    def _reconcile(self, store, kind, obj):
        if kind.kind == "Deployment":
            self._deployment(store, obj)
        elif kind.kind == "StatefulSet":
            self._stateful_set(store, obj)
        else:
            self._daemon_set(store, obj)

    def _children(self, store, child_kind, owner):
        uid = owner["metadata"]["uid"]
        return [obj for (resource, ns, _), (k, obj) in store.objects.items()
                if k is child_kind and ns == owner["metadata"]["namespace"]
                and any(r["uid"] == uid for r in obj["metadata"].get("ownerReferences") or [])]

    def _new_name(self, base):
        self.counter += 1
        return base + "-" + _hash("%s/%d" % (base, self.counter), 5)

    def _owned(self, owner, kind, name, labels, annotations=None):
        meta = owner["metadata"]
        return {"metadata": {
            "name": name, "namespace": meta["namespace"], "uid": str(uuid.uuid4()),
            "creationTimestamp": _stamp(), "generation": 1, "labels": labels,
            **({"annotations": annotations} if annotations else {}),
            "ownerReferences": [{"apiVersion": kind.group_version, "kind": kind.kind,
                                 "name": meta["name"], "uid": meta["uid"], "controller": True,
                                 "blockOwnerDeletion": True}]}}

    def _make_pod(self, store, owner, owner_kind, name, extra_labels):
        template = copy.deepcopy(owner["spec"]["template"])
        labels = dict((template.get("metadata") or {}).get("labels") or {}, **extra_labels)
        pod = self._owned(owner, owner_kind, name, labels)
        pod["apiVersion"], pod["kind"] = "v1", "Pod"
        pod["spec"] = template.get("spec") or {}
        pod["spec"].setdefault("restartPolicy", "Always")
        self.made[pod["metadata"]["uid"]] = self.clock.now()
        self._pod_status(store, pod)
        store.put(PODS, pod)
        emit(store, owner, "Normal", "SuccessfulCreate", (
            "create Pod %s in StatefulSet %s successful" % (name, owner["metadata"]["name"])
            if owner_kind is STATEFUL_SETS else "Created pod: " + name),
            "statefulset-controller" if owner_kind is STATEFUL_SETS else
            "replicaset-controller" if owner_kind is REPLICA_SETS else "daemonset-controller")
        return pod

    def _deployment(self, store, d):
        spec = d["spec"]
        replicas = spec.get("replicas", 1)
        hash_ = template_hash(d)
        sets = self._children(store, REPLICA_SETS, d)
        current = next((rs for rs in sets if rs["metadata"]["labels"].get(
            "pod-template-hash") == hash_), None)
        revision = 1 + max([int((rs["metadata"].get("annotations") or {}).get(
            "deployment.kubernetes.io/revision", "0")) for rs in sets] or [0])
        for rs in sets:  # the old ones are scaled to nothing at once
            if rs is not current and rs["spec"]["replicas"]:
                rs = copy.deepcopy(rs)
                rs["spec"]["replicas"] = 0
                rs["status"] = {"replicas": 0, "observedGeneration": 1}
                store.put(REPLICA_SETS, rs)
        name = "%s-%s" % (d["metadata"]["name"], hash_)
        if current is None:
            labels = dict((spec["template"].get("metadata") or {}).get("labels") or {},
                          **{"pod-template-hash": hash_})
            current = self._owned(d, DEPLOYMENTS, name, labels, {
                "deployment.kubernetes.io/revision": str(revision),
                "deployment.kubernetes.io/desired-replicas": str(replicas)})
            current["apiVersion"], current["kind"] = "apps/v1", "ReplicaSet"
            current["spec"] = {"replicas": 0, "selector": copy.deepcopy(spec.get("selector")),
                               "template": copy.deepcopy(spec["template"])}
            current["spec"]["template"].setdefault("metadata", {}).setdefault(
                "labels", {})["pod-template-hash"] = hash_
            store.put(REPLICA_SETS, current)
            self.progress[d["metadata"]["uid"]] = (0, self.clock.now())
            emit(store, d, "Normal", "ScalingReplicaSet",
                 "Scaled up replica set %s to %d" % (name, replicas),
                 "deployment-controller")
        for rs in sets:
            if rs is not current:
                for pod in self._children(store, PODS, rs):
                    store.remove(_key(PODS, pod))
        if current["spec"]["replicas"] != replicas:
            current = copy.deepcopy(current)
            current["spec"]["replicas"] = replicas
            store.put(REPLICA_SETS, current)
        pods = self._children(store, PODS, current)
        for pod in pods[replicas:]:
            store.remove(_key(PODS, pod))
        pods = pods[:replicas]
        while len(pods) < replicas:
            pods.append(self._make_pod(store, current, REPLICA_SETS, self._new_name(name),
                                       {"pod-template-hash": hash_}))
        pods = [self._pod_status(store, p) for p in pods]
        ready = sum(_ready(p) for p in pods)
        rs_status = {"replicas": len(pods), "fullyLabeledReplicas": len(pods),
                     "readyReplicas": ready, "availableReplicas": ready,
                     "observedGeneration": current["metadata"]["generation"]}
        if current.get("status") != rs_status:
            current = copy.deepcopy(current)
            current["status"] = rs_status
            store.put(REPLICA_SETS, current)
        now = self.clock.now()
        seen, since = self.progress.get(d["metadata"]["uid"], (0, now))
        if ready != seen:
            seen, since = ready, now
        self.progress[d["metadata"]["uid"]] = (seen, since)
        d["status"] = deployment_status(d, name, replicas, ready, now - since,
                                        (d.get("status") or {}).get("conditions"))

    def _stateful_set(self, store, s):
        spec = s["spec"]
        replicas = spec.get("replicas", 1)
        revision = "%s-%s" % (s["metadata"]["name"], template_hash(s))
        strategy = spec.get("updateStrategy") or {}
        partition = ((strategy.get("rollingUpdate") or {}).get("partition") or 0) \
            if strategy.get("type", "RollingUpdate") == "RollingUpdate" else replicas
        ordered = spec.get("podManagementPolicy", "OrderedReady") == "OrderedReady"
        pods = {p["metadata"]["name"]: p for p in self._children(store, PODS, s)}
        current_revision = (s.get("status") or {}).get("currentRevision") or revision
        for i in range(replicas):
            name = "%s-%d" % (s["metadata"]["name"], i)
            pod = pods.get(name)
            wanted = revision if i >= partition or pod is None and \
                current_revision == revision else current_revision
            if pod is not None and pod["metadata"]["labels"].get(
                    "controller-revision-hash") != wanted and \
                    strategy.get("type", "RollingUpdate") == "RollingUpdate":
                store.remove(_key(PODS, pod))
                pod = None
            if pod is None:
                if ordered and not all(_ready(pods.get("%s-%d" % (s["metadata"]["name"], j)))
                                       for j in range(i)):
                    break
                pods[name] = self._make_pod(store, s, STATEFUL_SETS, name, {
                    "controller-revision-hash": wanted,
                    "statefulset.kubernetes.io/pod-name": name})
            else:
                pods[name] = self._pod_status(store, pod)
        for name, pod in list(pods.items()):
            if int(name.rsplit("-", 1)[1]) >= replicas:
                store.remove(_key(PODS, pod))
                del pods[name]
        mine = list(pods.values())
        ready = sum(_ready(p) for p in mine)
        updated = sum(p["metadata"]["labels"].get("controller-revision-hash") == revision
                      for p in mine)
        current = revision if updated == replicas else current_revision
        s["status"] = {"observedGeneration": s["metadata"]["generation"],
                       "replicas": len(mine), "readyReplicas": ready,
                       "currentReplicas": sum(p["metadata"]["labels"].get(
                           "controller-revision-hash") == current for p in mine),
                       "updatedReplicas": updated, "availableReplicas": ready,
                       "currentRevision": current, "updateRevision": revision,
                       "collisionCount": 0}
        for field in ("readyReplicas", "availableReplicas", "currentReplicas",
                      "updatedReplicas"):
            if not s["status"][field]:
                del s["status"][field]  # omitempty

    def _daemon_set(self, store, ds):
        generation = ds["metadata"]["generation"]
        revision = template_hash(ds)
        pods = self._children(store, PODS, ds)
        on_delete = (ds["spec"].get("updateStrategy") or {}).get("type") == "OnDelete"
        for pod in pods:
            if pod["metadata"]["labels"].get("controller-revision-hash") != revision \
                    and not on_delete:
                store.remove(_key(PODS, pod))
        pods = [p for p in self._children(store, PODS, ds)]
        if not pods:
            pods = [self._make_pod(store, ds, DAEMON_SETS, self._new_name(
                ds["metadata"]["name"]), {"controller-revision-hash": revision,
                                          "pod-template-generation": str(generation)})]
        pods = [self._pod_status(store, p) for p in pods]
        ready = sum(_ready(p) for p in pods)
        updated = sum(p["metadata"]["labels"].get("controller-revision-hash") == revision
                      for p in pods)
        ds["status"] = {"observedGeneration": generation, "currentNumberScheduled": 1,
                        "desiredNumberScheduled": 1, "numberMisscheduled": 0,
                        "numberReady": ready, "numberAvailable": ready,
                        "updatedNumberScheduled": updated,
                        **({} if ready else {"numberUnavailable": 1})}
        if not ready:
            del ds["status"]["numberAvailable"]

    # -- the kubelet ------------------------------------------------------------

    def _pod_status(self, store, pod):
        """Sets pod's status from its images and age; stores it if it changed
        and the pod is stored. Returns the pod as it stands."""
        t = self.clock.now() - self.made.get(pod["metadata"]["uid"], self.clock.now())
        spec = pod["spec"]
        meta = pod["metadata"]
        when = meta["creationTimestamp"]
        inits = spec.get("initContainers") or []
        mains = spec.get("containers") or []
        fates = [fate(c.get("image") or "") for c in inits + mains]
        if any(f[0] == "unschedulable" for f in fates):
            message = ("0/1 nodes are available: 1 Insufficient cpu. preemption: 0/1 nodes "
                       "are available: 1 No preemption victims found for incoming pod.")
            status = {"phase": "Pending", "qosClass": "Burstable", "conditions": [
                {"type": "PodScheduled", "status": "False", "lastProbeTime": None,
                 "lastTransitionTime": when, "reason": "Unschedulable", "message": message}]}
            emit(store, pod, "Warning", "FailedScheduling", message, "default-scheduler")
            return self._set_status(store, pod, status)
        if not spec.get("nodeName"):
            spec["nodeName"] = NODE
            emit(store, pod, "Normal", "Scheduled", "Successfully assigned %s/%s to %s" % (
                meta["namespace"], meta["name"], NODE), "default-scheduler")
        init_statuses, main_statuses = [], []
        blocked = False
        for i, c in enumerate(inits + mains):
            is_init = i < len(inits)
            what, seconds = fates[i]
            if blocked:
                state = {"waiting": {"reason": "PodInitializing"}}
                main_statuses.append(_container(c, state, False, 0))
                continue
            state, ready, restarts, last = self._container_state(store, pod, c, what, seconds, t)
            if is_init:
                if ready:
                    state = {"terminated": {"exitCode": 0, "reason": "Completed",
                                            "startedAt": when, "finishedAt": when}}
                else:
                    blocked = True
                init_statuses.append(_container(c, state, ready, restarts, last))
            else:
                main_statuses.append(_container(c, state, ready, restarts, last))
        all_ready = not blocked and all(s["ready"] for s in main_statuses)
        running = not blocked and all("running" in s["state"] for s in main_statuses)

        def condition(kind, ok, reason=None, message=None):
            c = {"type": kind, "status": "True" if ok else "False", "lastProbeTime": None,
                 "lastTransitionTime": when}
            if not ok and reason:
                c.update(reason=reason, message=message)
            return c
        unready = [s["name"] for s in main_statuses if not s["ready"]]
        why = "containers with unready status: [%s]" % " ".join(unready)
        status = {
            "phase": "Running" if running else "Pending",
            "conditions": [
                condition("Initialized", not blocked, "ContainersNotInitialized",
                          "containers with incomplete status: [%s]" % " ".join(
                              s["name"] for s in init_statuses if not s["ready"])),
                condition("Ready", all_ready, "ContainersNotReady", why),
                condition("ContainersReady", all_ready, "ContainersNotReady", why),
                condition("PodScheduled", True)],
            "hostIP": "10.0.0.1", "podIP": "10.244.0.%d" % (1 + self.counter % 250),
            "startTime": when, "qosClass": "BestEffort", "containerStatuses": main_statuses}
        if init_statuses:
            status["initContainerStatuses"] = init_statuses
        return self._set_status(store, pod, status)

    def _set_status(self, store, pod, status):
        if pod.get("status") != status:
            pod["status"] = status
            if _key(PODS, pod) in store.objects:
                store.put(PODS, copy.deepcopy(pod))
        return pod

    def _container_state(self, store, pod, c, what, seconds, t):
        """(state, ready, restart count, last state) of container c."""
        meta = pod["metadata"]
        image = c.get("image") or ""
        name = c.get("name") or ""
        when = meta["creationTimestamp"]
        if what == "pull-error":
            failure = ('rpc error: code = NotFound desc = failed to pull and unpack image '
                       '"%s": failed to resolve reference "%s": %s: not found' % (
                           image, image, image))
            emit(store, pod, "Normal", "Pulling", 'Pulling image "%s"' % image, "kubelet", c)
            emit(store, pod, "Warning", "Failed", 'Failed to pull image "%s": %s' % (
                image, failure), "kubelet", c)
            emit(store, pod, "Warning", "Failed", "Error: ErrImagePull", "kubelet", c)
            if t < 1:
                return {"waiting": {"reason": "ErrImagePull", "message": failure}}, False, 0, {}
            emit(store, pod, "Normal", "BackOff", 'Back-off pulling image "%s"' % image,
                 "kubelet", c)
            emit(store, pod, "Warning", "Failed", "Error: ImagePullBackOff", "kubelet", c)
            return {"waiting": {"reason": "ImagePullBackOff",
                                "message": 'Back-off pulling image "%s"' % image}}, False, 0, {}
        emit(store, pod, "Normal", "Pulled", 'Container image "%s" already present on machine'
             % image, "kubelet", c)
        emit(store, pod, "Normal", "Created", "Created container %s" % name, "kubelet", c)
        emit(store, pod, "Normal", "Started", "Started container %s" % name, "kubelet", c)
        running = {"running": {"startedAt": when}}
        if what == "crash":
            if t < 1:
                return running, False, 0, {}
            restarts = 1 + int((t - 1) / 5)
            emit(store, pod, "Warning", "BackOff", "Back-off restarting failed container %s "
                 "in pod %s_%s(%s)" % (name, meta["name"], meta["namespace"], meta["uid"]),
                 "kubelet", c)
            last = {"terminated": {"exitCode": 1, "reason": "Error", "startedAt": when,
                                   "finishedAt": when, "containerID": "containerd://" +
                                   _hash(meta["uid"] + name, 32)}}
            return {"waiting": {"reason": "CrashLoopBackOff", "message": (
                "back-off %ds restarting failed container=%s pod=%s_%s(%s)" % (
                    min(300, 10 * 2 ** (restarts - 1)), name, meta["name"], meta["namespace"],
                    meta["uid"]))}}, False, restarts, last
        return running, what != "slow" or t >= seconds, 0, {}


def _container(c, state, ready, restarts, last=None):
    return {"name": c.get("name") or "", "state": state, "lastState": last or {},
            "ready": ready, "restartCount": restarts, "image": c.get("image") or "",
            "imageID": "", "started": "running" in state}


def _ready(pod):
    return pod is not None and any(c["type"] == "Ready" and c["status"] == "True"
                                   for c in (pod.get("status") or {}).get("conditions") or [])


def _key(kind, obj):
    return (kind.resource, obj["metadata"]["namespace"], obj["metadata"]["name"])


def crash_log(pod, container, previous):
    """The log of a container: (lines, None) or (None, error message)."""
    spec = pod.get("spec") or {}
    found = next((c for c in (spec.get("initContainers") or []) + (spec.get("containers") or [])
                  if c.get("name") == container), None)
    name = pod["metadata"]["name"]
    if found is None:
        return None, 'container %s is not valid for pod %s' % (container, name)
    statuses = (pod.get("status") or {}).get("initContainerStatuses", []) + \
        (pod.get("status") or {}).get("containerStatuses", [])
    status = next((s for s in statuses if s["name"] == container), None)
    if previous:
        if status is None or "terminated" not in status.get("lastState", {}):
            return None, 'previous terminated container "%s" in pod "%s" not found' % (
                container, name)
        return (found.get("args") or ["starting %s" % container,
                                      "%s: fatal error, exiting" % container]), None
    if status is None or "waiting" in status["state"]:
        reason = ((status or {}).get("state", {}).get("waiting") or {}).get(
            "reason", "ContainerCreating")
        return None, 'container "%s" in pod "%s" is waiting to start: %s' % (
            container, name, "trying and failing to pull image" if reason in (
                "ErrImagePull", "ImagePullBackOff") else reason)
    return ["starting %s" % container], None


def deployment_status(d, rs_name, replicas, ready, stalled_for, old_conditions):
    """A Deployment's status with `ready` of `replicas` new pods ready and no
    progress for `stalled_for` clock seconds."""
    spec = d["spec"]
    generation = d["metadata"]["generation"]
    deadline = spec.get("progressDeadlineSeconds", 600)
    strategy = spec.get("strategy") or {}
    unavailable = 0
    if strategy.get("type", "RollingUpdate") == "RollingUpdate":
        value = (strategy.get("rollingUpdate") or {}).get("maxUnavailable", "25%")
        unavailable = replicas * int(value[:-1]) // 100 if isinstance(value, str) else value
    old = {c["type"]: c for c in old_conditions or []}
    when = _stamp()

    def condition(kind, status, reason, message):
        before = old.get(kind)
        same = before and (before["status"], before["reason"]) == (status, reason)
        return {"type": kind, "status": status,
                "lastUpdateTime": before["lastUpdateTime"] if same else when,
                "lastTransitionTime": before["lastTransitionTime"] if before and
                before["status"] == status else when, "reason": reason, "message": message}
    if ready >= replicas - unavailable:
        available = condition("Available", "True", "MinimumReplicasAvailable",
                              "Deployment has minimum availability.")
    else:
        available = condition("Available", "False", "MinimumReplicasUnavailable",
                              "Deployment does not have minimum availability.")
    if ready == replicas:
        progressing = condition("Progressing", "True", "NewReplicaSetAvailable",
                                'ReplicaSet "%s" has successfully progressed.' % rs_name)
    elif stalled_for > deadline or (old.get("Progressing") or {}).get(
            "reason") == "ProgressDeadlineExceeded":
        progressing = condition("Progressing", "False", "ProgressDeadlineExceeded",
                                'ReplicaSet "%s" has timed out progressing.' % rs_name)
    else:
        progressing = condition("Progressing", "True", "ReplicaSetUpdated",
                                'ReplicaSet "%s" is progressing.' % rs_name)
    status = {"observedGeneration": generation, "replicas": replicas,
              "updatedReplicas": replicas, "readyReplicas": ready, "availableReplicas": ready,
              "unavailableReplicas": replicas - ready, "conditions": [available, progressing]}
    for field in ("readyReplicas", "availableReplicas", "unavailableReplicas"):
        if not status[field]:
            del status[field]  # omitempty
    return status


def emit(store, involved, type_, reason, message, component, container=None):
    """Records an event about `involved`, or counts it again if the same one
    is there (as the event recorder's aggregation does)."""
    meta = involved["metadata"]
    field_path = None
    if container is not None:
        spec = involved.get("spec") or {}
        lists = [("initContainers", spec.get("initContainers") or []),
                 ("containers", spec.get("containers") or [])]
        field_path = next("spec.%s{%s}" % (where, c["name"]) for where, cs in lists
                          for c in cs if c is container or c.get("name") == container.get("name"))
    for key, (kind, event) in store.objects.items():
        if kind is EVENTS and event["involvedObject"]["uid"] == meta["uid"] and \
                (event["reason"], event["message"], event["type"]) == (reason, message, type_) \
                and event["involvedObject"].get("fieldPath") == field_path:
            return  # seen: the aggregation's count is not kept moving
    now = _stamp()
    name = "%s.%016x" % (meta["name"], uuid.uuid4().int >> 64)
    involved_object = {"kind": involved["kind"], "namespace": meta["namespace"],
                       "name": meta["name"], "uid": meta["uid"],
                       "apiVersion": involved["apiVersion"],
                       "resourceVersion": meta.get("resourceVersion", "")}
    if field_path:
        involved_object["fieldPath"] = field_path
    event = {"apiVersion": "v1", "kind": "Event", "metadata": {
        "name": name, "namespace": meta["namespace"], "uid": str(uuid.uuid4()),
        "creationTimestamp": now},
        "involvedObject": involved_object, "reason": reason, "message": message,
        "source": {"component": component, **({"host": NODE} if component == "kubelet"
                                               else {})},
        "firstTimestamp": now, "lastTimestamp": now, "count": 1, "type": type_,
        "eventTime": None, "reportingComponent": component,
        "reportingInstance": NODE if component == "kubelet" else ""}
    store.put(EVENTS, event)


def as_events_v1(event):
    """A core/v1 Event in the events.k8s.io/v1 form."""
    return {"apiVersion": "events.k8s.io/v1", "kind": "Event", "metadata": event["metadata"],
            "eventTime": event.get("eventTime"), "reportingController": event[
                "reportingComponent"], "reportingInstance": event["reportingInstance"],
            "reason": event["reason"], "regarding": event["involvedObject"],
            "note": event["message"], "type": event["type"],
            "deprecatedSource": event["source"],
            "deprecatedFirstTimestamp": event["firstTimestamp"],
            "deprecatedLastTimestamp": event["lastTimestamp"],
            "deprecatedCount": event["count"]}


# The fields an event list can be selected by, per API group (as the two
# conversion.go files list them): the path of each in the core/v1 form.
EVENT_FIELDS = {
    "": {"involvedObject.%s" % f: ("involvedObject", f) for f in (
        "kind", "namespace", "name", "uid", "apiVersion", "resourceVersion", "fieldPath")},
    "events.k8s.io": {"regarding.%s" % f: ("involvedObject", f) for f in (
        "kind", "namespace", "name", "uid", "apiVersion", "resourceVersion", "fieldPath")},
}
for _group, _fields in EVENT_FIELDS.items():
    _fields.update({"metadata.name": ("metadata", "name"),
                    "metadata.namespace": ("metadata", "namespace"),
                    "reason": ("reason",), "type": ("type",)})
EVENT_FIELDS[""].update({"source": ("source", "component"),
                         "reportingComponent": ("reportingComponent",)})
EVENT_FIELDS["events.k8s.io"].update({"source": ("source", "component"),
                                      "reportingController": ("reportingComponent",)})


def event_filter(group, selectors):
    """A test of a core/v1 event for the field selector terms, or the error
    text a real server gives for an unknown field."""
    tests = []
    for term in selectors:
        field, op, value = re.match(r"([^=!]*)(==|=|!=)(.*)", term).groups() \
            if re.match(r"([^=!]*)(==|=|!=)(.*)", term) else (term, "=", "")
        path = EVENT_FIELDS[group].get(field)
        if path is None:
            return None, "field label not supported: " + field

        def test(event, path=path, op=op, value=value):
            found = event
            for step in path:
                found = (found or {}).get(step) if isinstance(found, dict) else None
            return (str(found or "") == value) == (op != "!=")
        tests.append(test)
    return (lambda event: all(t(event) for t in tests)), None


PODS, EVENTS = kinds.find("", "Pod"), kinds.find("", "Event")
REPLICA_SETS, EVENTS_V1 = kinds.find("apps", "ReplicaSet"), kinds.find("events.k8s.io", "Event")
EVENT_KINDS = (EVENTS, EVENTS_V1)
DEPLOYMENTS, STATEFUL_SETS, DAEMON_SETS = (kinds.find("apps", k) for k in kinds.WORKLOADS)


def start(store, stop):
    """Runs the controller's clock until `stop` is set."""
    def run():
        while not stop.wait(TICK):
            with store.lock:
                if store.closed:
                    return
                if store.rollout == "ready":  # the other modes make no pods
                    store.workloads.tick(store)
                store.flush()
    thread = threading.Thread(target=run, daemon=True)
    thread.start()
    return thread

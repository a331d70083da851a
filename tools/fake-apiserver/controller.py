"""The stand-in controller: fills the status of workloads (and of
CustomResourceDefinitions) the way their real controllers report it, so that
`kubectl rollout status` and `kubectl wait` see a cluster at work.

Modes (--rollout):
  ready   every pod is ready at once (the default)
  N       (a number) the rollout reports no available pods, then all ready
          N seconds later
  never   pods never become available
  failed  a Deployment's rollout stops with ProgressDeadlineExceeded;
          a StatefulSet or DaemonSet, which have no such deadline, behaves
          as with never
"""

import hashlib
import json

MODES = ("ready", "never", "failed")


def parse_mode(text):
    if text in MODES:
        return text
    seconds = float(text)
    if seconds < 0:
        raise ValueError("negative delay")
    return seconds


def _condition(kind, status, reason, message, when):
    return {"type": kind, "status": status, "lastUpdateTime": when,
            "lastTransitionTime": when, "reason": reason, "message": message}


def _revision(obj):
    template = (obj.get("spec") or {}).get("template")
    digest = hashlib.sha256(json.dumps(template, sort_keys=True).encode()).hexdigest()
    return "%s-%s" % (obj["metadata"]["name"], digest[:10])


def status_of(obj, ready, failed, when):
    """The status a workload's controller reports once it has seen obj."""
    kind = obj["kind"]
    spec = obj.get("spec") or {}
    generation = obj["metadata"].get("generation", 1)
    if kind == "DaemonSet":
        desired = 1  # one node
        up = desired if ready else 0
        return {"observedGeneration": generation, "currentNumberScheduled": desired,
                "desiredNumberScheduled": desired, "numberMisscheduled": 0,
                "numberReady": up, "numberAvailable": up, "updatedNumberScheduled": desired,
                **({} if up else {"numberUnavailable": desired})}
    replicas = spec.get("replicas", 1)
    up = replicas if ready else 0
    if kind == "StatefulSet":
        revision = _revision(obj)
        return {"observedGeneration": generation, "replicas": replicas,
                "readyReplicas": up, "currentReplicas": replicas,
                "updatedReplicas": replicas, "availableReplicas": up,
                "currentRevision": revision, "updateRevision": revision,
                "collisionCount": 0}
    replica_set = _revision(obj)
    if failed:
        progressing = _condition("Progressing", "False", "ProgressDeadlineExceeded",
                                 'ReplicaSet "%s" has timed out progressing.' % replica_set, when)
    elif ready:
        progressing = _condition("Progressing", "True", "NewReplicaSetAvailable",
                                 'ReplicaSet "%s" has successfully progressed.' % replica_set,
                                 when)
    else:
        progressing = _condition("Progressing", "True", "ReplicaSetUpdated",
                                 'ReplicaSet "%s" is progressing.' % replica_set, when)
    available = _condition("Available", "True", "MinimumReplicasAvailable",
                           "Deployment has minimum availability.", when) if ready else \
        _condition("Available", "False", "MinimumReplicasUnavailable",
                   "Deployment does not have minimum availability.", when)
    status = {"observedGeneration": generation, "replicas": replicas,
              "updatedReplicas": replicas, "readyReplicas": up, "availableReplicas": up,
              "conditions": [available, progressing]}
    if not up:
        status["unavailableReplicas"] = replicas
        del status["readyReplicas"], status["availableReplicas"]
    return status


def crd_status(obj, when, established=True):
    """What the definitions controllers report: names accepted, and
    established or (until the establishing controller has run) installing."""
    spec = obj.get("spec") or {}
    names = spec.get("names") or {}
    accepted = {k: v for k, v in names.items()}
    accepted.setdefault("singular", (names.get("kind") or "").lower())
    stored = [v.get("name") for v in spec.get("versions") or [] if v.get("storage")]
    return {"conditions": [
        {"type": "NamesAccepted", "status": "True", "lastTransitionTime": when,
         "reason": "NoConflicts", "message": "no conflicts found"},
        {"type": "Established", "status": "True" if established else "False",
         "lastTransitionTime": when,
         "reason": "InitialNamesAccepted" if established else "Installing",
         "message": "the initial names have been accepted"}],
        "acceptedNames": accepted, "storedVersions": stored}


def established(crd):
    return any(c.get("type") == "Established" and c.get("status") == "True"
               for c in (crd.get("status") or {}).get("conditions") or [])

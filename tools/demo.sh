#!/bin/bash
# One-command tour of k8s-deploy: builds it if needed (the release preset,
# which needs no test libraries; missing Debian packages are installed when
# run as root, named otherwise), starts a local stand-in API server, and runs
# one deployment as a pipeline task would, with the machine's real /root/task
# hidden behind a private mount namespace. It shows the program's log as the
# pipeline user sees it, then what the cluster got.
set -eu

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
python=/usr/bin/python3
binary=$repo/build/release/script/k8s-deploy/k8s-deploy
# shellcheck source=tools/lib/packages.sh
. "$repo/tools/lib/packages.sh"

fail() {
  echo "tools/demo.sh: $*" >&2
  exit 1
}

require_packages tools/demo.sh "${K8S_DEPLOY_BUILD_PACKAGES[@]}"
require_kubectl tools/demo.sh

# How to get a private /root/task: as root, a mount namespace with a
# throw-away layer over /root; otherwise a user namespace, where /root is
# replaced by an empty tmpfs (an ordinary user cannot read it anyway).
if [ "$(id -u)" -eq 0 ] && unshare -m true 2>/dev/null; then
  mode=root
elif [ "$(id -u)" -ne 0 ] && unshare -rm true 2>/dev/null; then
  mode=user
else
  fail "cannot make a private mount namespace: needs root with 'unshare -m', or" \
    "unprivileged user namespaces for 'unshare -rm' (kernel.unprivileged_userns_clone" \
    "or user.max_user_namespaces); nothing was run"
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/k8s-deploy-demo.XXXXXX")
server_pid=
# shellcheck disable=SC2317  # called through the trap
cleanup() {
  trap '' INT TERM # a second signal must not cut the clean-up short
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

bold=''
plain=''
if [ -t 1 ]; then
  bold=$'\e[1m'
  plain=$'\e[0m'
fi
section() { printf '%s== %s%s\n' "$bold" "$*" "$plain"; }

section "building k8s-deploy (cmake --preset release)"
build() {
  cd "$repo" &&
    { [ -f build/release/build.ninja ] || cmake --preset release; } &&
    cmake --build --preset release --target k8s-deploy
}
if ! (build) >"$tmp/build.log" 2>&1; then
  cat "$tmp/build.log" >&2
  fail "the build failed (output above)"
fi
echo "   $binary"

mkdir "$tmp/task" "$tmp/work" "$tmp/overlay"
token=demo-$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')
"$python" "$repo/tools/fake-apiserver/fake_apiserver.py" --token "$token" --lifetime 300 \
  --kubeconfig "$tmp/kubeconfig" --dump "$tmp/cluster.json" >"$tmp/port" 2>"$tmp/server.log" &
server_pid=$!
for _ in $(seq 100); do
  [ -s "$tmp/kubeconfig" ] && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
if [ ! -s "$tmp/kubeconfig" ]; then
  cat "$tmp/server.log" >&2
  fail "the stand-in API server did not start"
fi

section "stand-in API server on https://127.0.0.1:$(cat "$tmp/port") (token checked, stops within 300 s)"

kubectl_version=$(kubectl version --client -o json 2>/dev/null |
  "$python" -c 'import json, sys; print(json.load(sys.stdin)["clientVersion"]["gitVersion"])' ||
  echo "of unknown version")
case $kubectl_version in
*-dispatcher)
  # It answers `version` itself and runs one of the clients beside it by the
  # server's version; which one applied shows in the requests' User-Agent
  # (named at the end).
  section "kubectl $kubectl_version ($(command -v kubectl)): a dispatcher that runs a client" \
    "chosen by the server's version (named at the end)"
  ;;
*) section "kubectl $kubectl_version ($(command -v kubectl))" ;;
esac

# The manifest a pipeline would ship: a small web shop in its own namespace,
# with placeholders for the task to fill.
cat >"$tmp/work/deploy.yaml" <<'EOF'
apiVersion: v1
kind: Namespace
metadata:
  name: shop
---
apiVersion: v1
kind: ConfigMap
metadata:
  name: web-settings
data:
  greeting: "${GREETING}"
  release: "${IMAGE}"
---
apiVersion: v1
kind: Secret
metadata:
  name: web-credentials
type: Opaque
stringData:
  api-token: "${API_TOKEN}"
---
apiVersion: apps/v1
kind: Deployment
metadata:
  name: web
spec:
  replicas: ${REPLICAS}
  selector: {matchLabels: {app: web}}
  template:
    metadata: {labels: {app: web}}
    spec:
      containers:
      - name: web
        image: "${IMAGE}"
        ports: [{containerPort: 8080}]
        envFrom:
        - configMapRef: {name: web-settings}
        - secretRef: {name: web-credentials}
---
apiVersion: v1
kind: Service
metadata:
  name: web
spec:
  selector: {app: web}
  ports: [{name: http, port: 80, targetPort: 8080}]
---
apiVersion: networking.k8s.io/v1
kind: Ingress
metadata:
  name: web
spec:
  rules:
  - host: "${HOST}"
    http:
      paths:
      - path: /
        pathType: Prefix
        backend: {service: {name: web, port: {name: http}}}
EOF

# The task parameter file: authInfo is a JSON text carried as a JSON string,
# and an artifact entry's value is a JSON document of its own.
"$python" - "$tmp/kubeconfig" "$tmp/task/param.txt" <<'EOF'
import json, sys
with open(sys.argv[1]) as f:
    kubeconfig = f.read()
artifact = {"id": "17", "name": "web", "path": "images/web", "type": "docker",
            "nameResult": "registry.local/shop/web:2.4.1", "key": "IMAGE"}
param = {
    "serviceAuthId": "demo",
    "authInfo": json.dumps({"config": kubeconfig}),
    "kubectlVersion": "1.32",
    "namespace": "shop",
    "yamlPath": "deploy.yaml",
    "env": [
        {"key": "GREETING", "value": "hello from the pipeline", "type": "env"},
        {"key": "REPLICAS", "value": "2", "type": "env"},
        {"key": "HOST", "value": "shop.example.test", "type": "env"},
        {"key": "API_TOKEN", "value": "demo-api-token", "type": "env"},
        {"key": "IMAGE", "value": json.dumps(artifact), "type": "artifact"},
    ],
}
with open(sys.argv[2], "w") as f:
    json.dump(param, f, indent=2)
EOF

section "running k8s-deploy (its log is on stderr, kubectl's output on stdout)"
if [ "$mode" = root ]; then
  # shellcheck disable=SC2016  # expanded by the inner shell
  shadow_root='mount -t tmpfs -o size=1m,mode=0700 tmpfs "$1/overlay"
    mkdir "$1/overlay/upper" "$1/overlay/work"
    mount -t overlay overlay -o "lowerdir=/root,upperdir=$1/overlay/upper,workdir=$1/overlay/work" /root'
  namespace=(unshare -m --propagation private)
else
  shadow_root='mount -t tmpfs -o size=1m,mode=0700 tmpfs /root'
  namespace=(unshare -rm --propagation private)
fi
status=0
"${namespace[@]}" /bin/sh -c "set -e
  $shadow_root
  mkdir -p /root/task
  mount --bind \"\$1/task\" /root/task
  HOME=/root
  export HOME
  cd \"\$1/work\"
  exec \"\$2\"" sh "$tmp" "$binary" </dev/null || status=$?

section "the cluster holds"
"$python" - "$tmp/cluster.json" "$token" <<'EOF'
import collections, json, sys
with open(sys.argv[1]) as f:
    dump = json.load(f)
for item in dump["objects"]:
    obj = item["object"]
    where = "%s/%s" % (item["namespace"], item["name"]) if item["namespace"] else item["name"]
    print("%s %s" % (item["kind"], where))
    body = obj.get("spec", {})
    if item["kind"] == "ConfigMap":
        for key, value in sorted((obj.get("data") or {}).items()):
            print("    data.%s: %s" % (key, value))
    elif item["kind"] == "Secret":
        for key, value in sorted((obj.get("data") or {}).items()):
            print("    data.%s: %s (base64)" % (key, value))
    elif item["kind"] == "Deployment":
        for c in body.get("template", {}).get("spec", {}).get("containers", []):
            print("    replicas: %s, container %s: %s" % (body.get("replicas"), c.get("name"),
                                                        c.get("image")))
    elif item["kind"] == "Service":
        for p in body.get("ports", []):
            print("    port %s: %s -> %s" % (p.get("name"), p.get("port"), p.get("targetPort")))
    elif item["kind"] == "Ingress":
        for rule in body.get("rules", []):
            for p in rule.get("http", {}).get("paths", []):
                service = p.get("backend", {}).get("service", {})
                port = service.get("port", {})
                print("    http://%s%s -> service %s:%s" % (
                    rule.get("host"), p.get("path"), service.get("name"),
                    port.get("name", port.get("number"))))
if not dump["objects"]:
    print("    (nothing)")
right = sum(r["authorization"] == "Bearer " + sys.argv[2] for r in dump["requests"])
print("%d requests, %d with the right token" % (len(dump["requests"]), right))
# A client names itself and its version first in its User-Agent: the one
# that applied the manifest, even behind a dispatcher.
agents = collections.Counter((r.get("userAgent") or "?").split(" ")[0] for r in dump["requests"])
print("sent by " + ", ".join("%s (%d)" % item for item in sorted(agents.items())))
EOF

section "k8s-deploy exit status: $status"
exit "$status"

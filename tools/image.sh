#!/bin/bash
# Builds the task image k8s-deploy:<version> from scratch: the static release
# binary, Debian's static busybox as /bin/sh and one real kubectl client.
#   KUBECTL=path   the client to carry (default: the newest kubectl.1.NN
#                  beside the kubectl on PATH, or that kubectl itself)
# Builds with podman (through image/podman.sh), or with docker where podman
# is missing and a docker daemon answers. Prints the image's size and files.
set -eu

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
binary=$repo/build/release/script/k8s-deploy/k8s-deploy

fail() {
  echo "tools/image.sh: $*" >&2
  exit 1
}
section() { echo "== $*"; }
is_static() { ! ldd "$1" >/dev/null 2>&1; }
megabytes() { awk -v b="$1" 'BEGIN { printf "%.1f MB", b / 1e6 }'; }

# The container engine, and the Debian packages this script needs.
if command -v podman >/dev/null 2>&1; then
  engine=podman
elif command -v docker >/dev/null 2>&1 && timeout 10 docker info >/dev/null 2>&1; then
  engine=docker
else
  engine=podman
fi
if [ "$engine" = podman ]; then
  cli=("$repo/image/podman.sh")
  build=(--layers=false) # one layer, no intermediate images (each a full copy under vfs)
  packages=(podman runc busybox-static)
else
  cli=(docker)
  build=()
  packages=(busybox-static)
fi
missing=()
for pkg in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
if [ "${#missing[@]}" -gt 0 ]; then
  [ "$(id -u)" -eq 0 ] || fail "needs the Debian packages: ${missing[*]} (apt-get install them as root)"
  section "installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/k8s-deploy-image.XXXXXX")
probe=
# shellcheck disable=SC2317  # called through the trap
cleanup() {
  trap '' INT TERM # a second signal must not cut the clean-up short
  [ -z "$probe" ] || "${cli[@]}" rm -f "$probe" >/dev/null 2>&1 || true
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

section "release binary (cmake --workflow --preset release)"
if ! (cd "$repo" && cmake --workflow --preset release) >"$tmp/build.log" 2>&1; then
  cat "$tmp/build.log" >&2
  fail "the release build failed (output above)"
fi
is_static "$binary" || fail "$binary is not static"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$repo/build/release/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in build/release/CMakeCache.txt"
echo "   $binary"

# /usr/bin/kubectl may be a dispatcher that runs one of the versioned clients
# beside its target; the image needs a real client.
if [ -z "${KUBECTL:-}" ]; then
  found=$(command -v kubectl) || fail "no kubectl on PATH; name a client with KUBECTL=path"
  found=$(readlink -f "$found")
  KUBECTL=$(find "$(dirname "$found")" -maxdepth 1 -name 'kubectl.1.[0-9]*' -type f |
    sort -V | tail -n 1)
  KUBECTL=${KUBECTL:-$found}
fi
{ [ -f "$KUBECTL" ] && [ -x "$KUBECTL" ]; } || fail "KUBECTL=$KUBECTL is not an executable file"
is_static "$KUBECTL" || fail "$KUBECTL needs shared libraries; a scratch image cannot run it"
kubectl_version=$("$KUBECTL" version --client 2>/dev/null | sed -n 's/^Client Version: //p')
[ -n "$kubectl_version" ] || fail "$KUBECTL does not answer 'version --client' like a kubectl client"
echo "   kubectl $kubectl_version: $KUBECTL"
busybox=/bin/busybox
is_static "$busybox" || fail "$busybox is not static (the busybox-static package provides it)"

tag=k8s-deploy:$version
section "building $tag with $engine"
cp "$binary" "$tmp/k8s-deploy"
cp "$KUBECTL" "$tmp/kubectl"
cp "$busybox" "$tmp/sh"
if ! "${cli[@]}" build "${build[@]}" -q -t "$tag" -f "$repo/image/Containerfile" "$tmp" >"$tmp/image.log" 2>&1; then
  cat "$tmp/image.log" >&2
  fail "the image build failed (output above)"
fi

size=$("${cli[@]}" image inspect --format '{{.Size}}' "$tag")
section "$tag: $(megabytes "$size"), carrying kubectl $kubectl_version"
probe=$("${cli[@]}" create "$tag")
"${cli[@]}" export "$probe" | tar -tv | awk '$1 !~ /^d/ { printf "   %s %10s  /%s\n", $1, $3, $6 }'

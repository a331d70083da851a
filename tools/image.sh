#!/bin/bash
# Builds the task image from scratch: the static release binary, Debian's
# static busybox as /bin/sh, Debian's CA bundle and one real kubectl client.
#
#   tools/image.sh [KUBECTL_VERSION=1.NN[,1.NN...]|all] [KUBECTL=path] [EXTRA_CA=pem]
#
#   KUBECTL_VERSION  which installed clients (kubectl.1.NN beside the kubectl
#                    on PATH) to carry, one image each; "all" for every one;
#                    default the newest
#   KUBECTL          a client file to carry instead
#   EXTRA_CA         PEM certificates appended to the CA bundle (for tests)
# The settings may also come from the environment. Each image is tagged
# k8s-deploy:<version>-kubectl1.NN; the newest client's also k8s-deploy:<version>.
# Two runs of the same commit give the same image ID: file times and the
# creation time are the commit's (SOURCE_DATE_EPOCH overrides it), and
# nothing of the build machine or folder goes in.
# Builds with podman (through image/podman.sh), or with docker where podman
# is missing and a docker daemon answers. Prints each image's ID and files.
set -eu

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
binary=$repo/build/release/script/k8s-deploy/k8s-deploy
certificates=/usr/share/ca-certificates/mozilla

fail() {
  echo "tools/image.sh: $*" >&2
  exit 1
}
section() { echo "== $*"; }
is_static() { ! ldd "$1" >/dev/null 2>&1; }
megabytes() { awk -v b="$1" 'BEGIN { printf "%.1f MB", b / 1e6 }'; }
client_version() {
  "$1" version --client -o json 2>/dev/null | sed -n 's/^ *"gitVersion": "\(v[^"]*\)".*/\1/p'
}

for arg in "$@"; do
  case $arg in
  KUBECTL_VERSION=* | KUBECTL=* | EXTRA_CA=*) export "${arg?}" ;;
  *) fail "unknown argument '$arg' (takes KUBECTL_VERSION=1.NN[,1.NN...]|all, KUBECTL=path, EXTRA_CA=pem)" ;;
  esac
done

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
  # One layer and no intermediate images (each a full copy under vfs); the
  # creation and file times fixed; no label naming the builder's version.
  build=(--layers=false --identity-label=false)
  packages=(podman runc busybox-static ca-certificates)
else
  cli=(docker)
  build=()
  packages=(busybox-static ca-certificates)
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

# The clients to choose from: /usr/bin/kubectl may be a dispatcher that runs
# one of the versioned clients beside its target by the server's version;
# an image needs a real client.
if [ -n "${KUBECTL:-}" ]; then
  installed=("$KUBECTL")
else
  found=$(command -v kubectl) || fail "no kubectl on PATH; name a client with KUBECTL=path"
  found=$(readlink -f "$found")
  mapfile -t installed < <(find "$(dirname "$found")" -maxdepth 1 -name 'kubectl.1.[0-9]*' -type f |
    sort -V)
  [ "${#installed[@]}" -gt 0 ] || installed=("$found")
fi
clients=()
versions=()
for client in "${installed[@]}"; do
  { [ -f "$client" ] && [ -x "$client" ]; } || fail "$client is not an executable file"
  client_version=$(client_version "$client")
  [ -n "$client_version" ] || fail "$client does not answer 'version --client' like a kubectl client"
  minor=$(echo "$client_version" | sed -n 's/^v\([0-9]*\.[0-9]*\)\..*/\1/p')
  case ,${KUBECTL_VERSION:-}, in
  ,, | ,all, | *,"$minor",*) ;;
  *) continue ;;
  esac
  is_static "$client" || fail "$client needs shared libraries; a scratch image cannot run it"
  clients+=("$client")
  versions+=("$client_version")
done
if [ -n "${KUBECTL_VERSION:-}" ] && [ "$KUBECTL_VERSION" != all ]; then
  for want in ${KUBECTL_VERSION//,/ }; do
    printf '%s\n' "${versions[@]}" | grep -q "^v${want//./\\.}\\." ||
      fail "no installed kubectl client is version $want (KUBECTL_VERSION=$KUBECTL_VERSION)"
  done
fi
if [ -z "${KUBECTL_VERSION:-}" ]; then # the newest
  clients=("${clients[-1]}")
  versions=("${versions[-1]}")
fi
newest=$(client_version "${installed[-1]}")

busybox=/bin/busybox
is_static "$busybox" || fail "$busybox is not static (the busybox-static package provides it)"

# Debian's bundle as update-ca-certificates makes it from the package alone
# (the machine's own additions left out), at the path Go programs read.
compgen -G "$certificates/*.crt" >/dev/null || fail "no certificates in $certificates (ca-certificates)"
(
  LC_ALL=C
  cat "$certificates"/*.crt
  [ -z "${EXTRA_CA:-}" ] || cat "$EXTRA_CA"
) >"$tmp/ca-certificates.crt" || fail "cannot read EXTRA_CA=$EXTRA_CA"

# Reproducible: every time in the image is the commit's, files are copied
# with fixed modes, and the revision goes in as a label.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$repo" log -1 --format=%ct 2>/dev/null) || SOURCE_DATE_EPOCH=0
fi
export SOURCE_DATE_EPOCH
revision=$(git -C "$repo" rev-parse HEAD 2>/dev/null) || revision=unknown
if [ "$revision" != unknown ] && [ -n "$(git -C "$repo" status --porcelain --untracked-files=no)" ]; then
  revision=$revision-modified
fi
[ "$engine" = docker ] || build+=(--timestamp "$SOURCE_DATE_EPOCH")
build+=(--label "org.opencontainers.image.version=$version"
  --label "org.opencontainers.image.revision=$revision")

for i in "${!clients[@]}"; do
  client=${clients[$i]}
  client_version=${versions[$i]}
  minor=$(echo "$client_version" | sed -n 's/^v\([0-9]*\.[0-9]*\)\..*/\1/p')
  tag=k8s-deploy:$version-kubectl$minor
  section "building $tag with $engine (kubectl $client_version: $client)"
  rm -rf "$tmp/context"
  mkdir "$tmp/context"
  install -m 0755 "$binary" "$tmp/context/k8s-deploy"
  install -m 0755 "$client" "$tmp/context/kubectl"
  install -m 0755 "$busybox" "$tmp/context/sh"
  install -m 0644 "$tmp/ca-certificates.crt" "$tmp/context/ca-certificates.crt"
  touch -d "@$SOURCE_DATE_EPOCH" "$tmp/context"/*
  if ! "${cli[@]}" build "${build[@]}" -q -t "$tag" -f "$repo/image/Containerfile" "$tmp/context" \
    >"$tmp/image.log" 2>&1; then
    cat "$tmp/image.log" >&2
    fail "the image build failed (output above)"
  fi
  if [ "$client_version" = "$newest" ]; then
    "${cli[@]}" tag "$tag" "k8s-deploy:$version"
    tag="$tag, k8s-deploy:$version"
  fi

  size=$("${cli[@]}" image inspect --format '{{.Size}}' "${tag%%,*}")
  id=$("${cli[@]}" image inspect --format '{{.Id}}' "${tag%%,*}")
  section "$tag: $(megabytes "$size"), image ID sha256:${id#sha256:}"
  probe=$("${cli[@]}" create "${tag%%,*}")
  rm -rf "$tmp/rootfs"
  mkdir "$tmp/rootfs"
  "${cli[@]}" export "$probe" | tar -x -C "$tmp/rootfs"
  "${cli[@]}" rm -f "$probe" >/dev/null
  probe=
  (cd "$tmp/rootfs" && find . -type f | LC_ALL=C sort | while read -r f; do
    printf '   %s %9s  %s  %s\n' "$(stat -c %A "$f")" "$(stat -c %s "$f")" \
      "$(sha256sum <"$f" | cut -c1-64)" "${f#.}"
  done)
done

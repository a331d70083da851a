#!/bin/bash
# Checks that the commit at HEAD rebuilds bit for bit: clones it into two
# folders of different names and depths, builds the release binary and the
# task image in each, and compares the binary's sha256 and build-id, every
# member of every static archive, and the image IDs. Prints the figures;
# exits 1 on any difference.
#   tools/reproducible.sh [KUBECTL_VERSION=1.NN]   (the image's client; default the newest)
# Without podman (or docker) only the binaries are compared.
set -eu

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
commit=$(git -C "$repo" rev-parse HEAD)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/k8s-deploy-reproducible.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
section() { echo "== $*"; }

# What a build produced that must not depend on where it ran.
fingerprint() {
  local build=$1/build/release bin archive member
  bin=$build/script/k8s-deploy/k8s-deploy
  echo "binary $(sha256sum <"$bin" | cut -c1-64)"
  echo "build-id $(readelf -n "$bin" | sed -n 's/^ *Build ID: //p')"
  (cd "$build" && find . -name '*.a' | LC_ALL=C sort) | while read -r archive; do
    mkdir "$tmp/members"
    (cd "$tmp/members" && ar x "$build/$archive")
    ar t "$build/$archive" | while read -r member; do
      echo "$archive($member) $(sha256sum <"$tmp/members/$member" | cut -c1-64)"
    done
    rm -r "$tmp/members"
  done
}

sides=(a "a folder with a longer name/b")
image=false
if command -v podman >/dev/null 2>&1 || command -v docker >/dev/null 2>&1; then image=true; fi
for i in 0 1; do
  dir=$tmp/${sides[$i]}
  section "building $commit in $dir"
  git clone -q --no-checkout "$repo" "$dir"
  git -C "$dir" checkout -q --detach "$commit"
  (cd "$dir" && cmake --workflow --preset release) >"$tmp/build-$i.log" 2>&1 ||
    { cat "$tmp/build-$i.log" >&2; exit 1; }
  fingerprint "$dir" >"$tmp/fingerprint-$i"
  if $image; then
    K8S_DEPLOY_IMAGE_STORE=$tmp/store-$i "$dir/tools/image.sh" "$@" >"$tmp/image-$i.log" 2>&1 ||
      { cat "$tmp/image-$i.log" >&2; exit 1; }
    sed -n 's/^== \(k8s-deploy:[^ ,:]*\).* image ID \(.*\)/image \1 \2/p' \
      "$tmp/image-$i.log" >>"$tmp/fingerprint-$i"
  fi
done
for i in 0 1; do
  echo "   in $tmp/${sides[$i]}:"
  grep -v '(' "$tmp/fingerprint-$i" | sed 's/^/     /'
  echo "     $(grep -c '(' "$tmp/fingerprint-$i") archive members"
done
if ! diff "$tmp/fingerprint-0" "$tmp/fingerprint-1"; then
  echo "tools/reproducible.sh: the two builds differ (lines above: < first, > second)" >&2
  exit 1
fi
section "both builds are the same"

#!/bin/bash
# podman with the settings that sandboxed build machines need and that an
# ordinary rootful podman accepts as well:
#   --storage-driver vfs      no overlay mounts (STORAGE_DRIVER=overlay for a
#                             store that already uses overlay)
#   --runtime runc            crun refuses such a machine's cgroup layout
#   --cgroup-manager cgroupfs no systemd to ask
#   containers.conf           no default ulimits (see that file)
# K8S_DEPLOY_IMAGE_STORE=DIR keeps images and containers under DIR instead
# of the default store, as the image test does.
set -eu
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
export CONTAINERS_CONF=$here/containers.conf
store=()
if [ -n "${K8S_DEPLOY_IMAGE_STORE:-}" ]; then
  store=(--root "$K8S_DEPLOY_IMAGE_STORE/root" --runroot "$K8S_DEPLOY_IMAGE_STORE/run")
fi
exec podman --storage-driver "${STORAGE_DRIVER:-vfs}" --runtime runc --cgroup-manager cgroupfs \
  "${store[@]}" "$@"

# shellcheck shell=bash disable=SC2034  # the lists are used by the scripts that source this
# Sourced by the project's scripts: makes sure Debian packages are there.
#
#   require_packages <script name> <package>...
#
# As root, installs the missing ones (apt-get update once per run of the
# outermost script, then apt-get install), saying so in one line and showing
# apt's output only if it fails. As anyone else, names them and the command
# that installs them, and exits with status 1 before anything else is done.
# K8S_DEPLOY_DPKG_QUERY names a stand-in for dpkg-query, for testing this.

require_packages() {
  local script=$1 pkg log
  shift
  local missing=()
  for pkg in "$@"; do
    # shellcheck disable=SC2016  # a dpkg-query format, not a shell expansion
    "${K8S_DEPLOY_DPKG_QUERY:-dpkg-query}" -W -f='${Status}' "$pkg" 2>/dev/null |
      grep -q 'install ok installed' || missing+=("$pkg")
  done
  [ "${#missing[@]}" -eq 0 ] && return 0

  local install="apt-get install -y --no-install-recommends ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "$script: missing Debian packages: ${missing[*]}" >&2
    echo "$script: install them as root with: apt-get update && $install" >&2
    exit 1
  fi
  echo "$script: installing missing Debian packages: ${missing[*]}"
  log=$(mktemp "${TMPDIR:-/tmp}/k8s-deploy-apt.XXXXXX")
  if ! {
    if [ -z "${K8S_DEPLOY_APT_UPDATED:-}" ]; then
      DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 update -q
    fi &&
      DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 install -y -q \
        --no-install-recommends "${missing[@]}"
  } </dev/null >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    echo "$script: could not install: ${missing[*]} (apt-get's output above)" >&2
    exit 1
  fi
  rm -f "$log"
  export K8S_DEPLOY_APT_UPDATED=1
}

# The Debian packages that building and running the program needs.
K8S_DEPLOY_BUILD_PACKAGES=(cmake ninja-build g++ python3 openssl util-linux mount)
# What the tests need besides (jq for the parameter-file recipes; the image test
# builds and runs the task image).
K8S_DEPLOY_TEST_PACKAGES=(libgtest-dev libgmock-dev libbenchmark-dev strace jq podman runc busybox-static ca-certificates)
# What fuzz/run needs besides the build packages.
K8S_DEPLOY_FUZZ_PACKAGES=(clang-16 libclang-rt-16-dev)

# kubectl is not a package this project installs: every machine of this kind
# has it. Stops with a clear message where it is missing.
require_kubectl() {
  command -v kubectl >/dev/null 2>&1 && return 0
  echo "$1: needs 'kubectl' on PATH (machines of this kind have /usr/bin/kubectl); it is missing" >&2
  exit 1
}

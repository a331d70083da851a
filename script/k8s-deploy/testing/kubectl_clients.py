"""The real kubectl clients a test run can use.

Machines may install several clients side by side as kubectl.1.NN in the
folder the `kubectl` on PATH links to (that `kubectl` may be a dispatcher
choosing by the server's version, so it cannot stand for one version).
Where there are none, the single `kubectl` on PATH is the only client.

Run as a program, prints one "<version>|<path>" line per client, oldest
first (version empty for the single kubectl), for CMake to register one test
per client."""

import os
import re
import shutil
import sys

VERSIONED = re.compile(r"kubectl\.(1\.\d+)")


class Client:
    """One kubectl binary and the minor version its name promises (or None)."""

    def __init__(self, version, path):
        self.version = version
        self.path = path


def installed(path=None):
    """The clients found from `path` (default: this process's PATH), oldest first."""
    kubectl = shutil.which("kubectl", path=path)
    if kubectl is None:
        return []
    folder = os.path.dirname(os.path.realpath(kubectl))
    versioned = []
    for name in os.listdir(folder):
        found = VERSIONED.fullmatch(name)
        full = os.path.join(folder, name)
        if found and os.access(full, os.X_OK):
            versioned.append(Client(found.group(1), full))
    versioned.sort(key=lambda c: tuple(int(p) for p in c.version.split(".")))
    return versioned or [Client(None, kubectl)]


def chosen():
    """The client a test runs: KUBECTL_CLIENT (and KUBECTL_CLIENT_VERSION)
    when set, else the newest installed; None when there is no kubectl."""
    path = os.environ.get("KUBECTL_CLIENT")
    if path:
        return Client(os.environ.get("KUBECTL_CLIENT_VERSION") or None, path)
    clients = installed()
    return clients[-1] if clients else None


if __name__ == "__main__":
    for client in installed():
        sys.stdout.write("%s|%s\n" % (client.version or "", client.path))

"""The Kubernetes releases the stand-in can pose as (--server-version):
what /version reports, which API versions each serves beyond those all of
them serve, and the texts that changed between them. The newest is the
default.

- ValidatingAdmissionPolicy and its Binding are served as
  admissionregistration.k8s.io/v1 from 1.30, and aggregated discovery as
  apidiscovery.k8s.io/v2 from 1.30 (v2beta1 from 1.26 on).
- The annotation limit reads "must have at most 262144 bytes" up to 1.31 and
  "may not be more than 262144 bytes" from 1.32 (apimachinery's field.TooLong
  was reworded for 1.32, kubernetes/kubernetes#128553)."""

OLDEST, NEWEST = 27, 33
# The Go each release was built with, as its /version tells.
GO = {27: "go1.20.14", 28: "go1.20.14", 29: "go1.21.13", 30: "go1.22.12", 31: "go1.22.12",
      32: "go1.23.6", 33: "go1.24.2"}
# (minor from which on, text) of each wording, newest last.
TEXTS = {
    "too_long": [(OLDEST, "must have at most %d bytes"), (32, "may not be more than %d bytes")],
}
MINOR = NEWEST


def release(text):
    """Sets the release from "1.N" (argparse type); returns N."""
    major, _, minor = text.partition(".")
    if major != "1" or not minor.isdigit() or not OLDEST <= int(minor) <= NEWEST:
        raise ValueError(text)
    return int(minor)


def serve(minor):
    global MINOR
    MINOR = minor


def text(name):
    """The wording of `name` in the release served."""
    return [t for since, t in TEXTS[name] if since <= MINOR][-1]


def version():
    return {
        "major": "1",
        "minor": str(MINOR),
        "gitVersion": "v1.%d.0-local" % MINOR,
        "gitCommit": "0000000000000000000000000000000000000000",
        "gitTreeState": "clean",
        "buildDate": "2025-01-01T00:00:00Z",
        "goVersion": GO[MINOR],
        "compiler": "gc",
        "platform": "linux/amd64",
    }

"""Mounts for the fault tests that need a folder the server cannot write to: the test runs
itself again in a private mount namespace (`unshare -m`), so that whatever it mounts is gone
with it, and mounts tmpfs there. Without root or the right to mount it is skipped, and says so.

    import mounts
    mounts.private_namespace_or_skip()   # first thing in main()
    mounts.mount(["-t", "tmpfs", "-o", "size=4m", "tmpfs", path])
"""
import os
import subprocess
import sys

SKIP = 77  # ctest's SKIP_RETURN_CODE for these tests
_MARK = "INBOX_FAULTS_PRIVATE_MOUNTS"


def skip(why):
    print("SKIPPED: %s" % why)
    sys.stdout.flush()
    sys.exit(SKIP)


def private_namespace_or_skip():
    """Returns in a private mount namespace as root; re-runs the script there, or skips."""
    if os.environ.get(_MARK) == "1":
        return
    if os.geteuid() != 0:
        skip("needs root to mount a tmpfs (running as uid %d)" % os.geteuid())
    probe = subprocess.run(["unshare", "-m", "--propagation", "private", "true"], capture_output=True, text=True)
    if probe.returncode != 0:
        skip("cannot make a private mount namespace: %s" % probe.stderr.strip())
    env = dict(os.environ, **{_MARK: "1"})
    sys.stdout.flush()
    # unshare runs the script in the same process, so a time-out that ends the test ends it.
    os.execvpe("unshare", ["unshare", "-m", "--propagation", "private", sys.executable,
                           os.path.abspath(sys.argv[0])] + sys.argv[1:], env)


def mount(args):
    """`mount ARGS...`; skips the test when the mount is refused."""
    p = subprocess.run(["mount"] + args, capture_output=True, text=True)
    if p.returncode != 0:
        skip("mount %s: %s" % (" ".join(args), p.stderr.strip()))


def umount(path):
    subprocess.run(["umount", "-l", path], capture_output=True)

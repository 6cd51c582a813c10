#!/usr/bin/env python3
"""A data folder the server cannot write at its start: it ends with exit code 1 and one clear
line on standard error, and prints no start line. Root is not stopped by file modes, so the
folders are read-only mounts. Needs root (skipped otherwise).

Usage: read_only_test.py APPLYINBOX [--key 0xNN]
"""
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, HERE)
import mounts  # noqa: E402
from inbox_client import Failure, check, forms, key_from_args, post, start  # noqa: E402


def serve_fails(binary, data, what):
    """Runs the server on `data`; checks that it refuses to start as it should."""
    try:
        p = subprocess.run([binary, "serve", "--data", data, "--http", "127.0.0.1:0"],
                           capture_output=True, text=True, timeout=20, stdin=subprocess.DEVNULL)
    except subprocess.TimeoutExpired as e:
        raise Failure("%s: the server was still running after 20 s; stdout %r" % (what, e.stdout))
    lines = p.stderr.splitlines()
    check(p.returncode == 1, "%s: exit code %d, expected 1; stdout %r stderr %r" % (what, p.returncode, p.stdout, p.stderr))
    check(p.stdout == "", "%s: printed %r on standard output" % (what, p.stdout))
    check(len(lines) == 1 and lines[0].startswith("applyinbox: ") and data in lines[0],
          "%s: standard error is not one line that starts with 'applyinbox: ' and names %s: %r" % (what, data, p.stderr))
    print("%s: %s" % (what, lines[0]))


def digest(folder):
    return {name: hashlib.sha256(open(os.path.join(folder, name), "rb").read()).hexdigest()
            for name in sorted(os.listdir(folder))}


def run(binary, key, tmp):
    empty = os.path.join(tmp, "empty")
    kept = os.path.join(tmp, "kept")
    try:
        run_in(binary, key, tmp, empty, kept)
    finally:
        mounts.umount(kept)
        mounts.umount(empty)


def run_in(binary, key, tmp, empty, kept):
    # An empty folder on a read-only tmpfs, and a folder to be made inside it.
    os.mkdir(empty)
    mounts.mount(["-t", "tmpfs", "-o", "ro,size=1m", "tmpfs", empty])
    # A folder that holds a store, made read-only by a read-only bind mount over itself.
    server = start(binary, kept, tmp, ["--forms-per-hour", "0"])
    try:
        rc, status, answer = post(server.url(), forms(1, key, tag="ro")[0])
        check(status == 201, "storing a form before the folder is made read-only: %d %r" % (status, answer))
        check(server.stop() == 0, "the exit code after SIGTERM")
    finally:
        server.kill()
    before = digest(kept)
    mounts.mount(["--bind", kept, kept])
    mounts.mount(["-o", "remount,bind,ro", kept])
    # A plain file where the folder should be.
    a_file = os.path.join(tmp, "a-file")
    with open(a_file, "w") as f:
        f.write("not a folder\n")
    for data, what in ((empty, "an empty read-only folder"),
                       (os.path.join(empty, "inbox"), "a folder to make inside a read-only one"),
                       (kept, "a read-only folder that holds a store"),
                       (a_file, "a file in the folder's place")):
        serve_fails(binary, data, what)
    check(digest(kept) == before, "the read-only store's folder changed: %r, before %r" % (digest(kept), before))


def main():
    mounts.private_namespace_or_skip()
    argv = sys.argv[1:]
    key = key_from_args(argv)
    tmp = tempfile.mkdtemp(prefix="inbox-ro-")
    try:
        run(argv[0], key, tmp)
    except Exception as e:  # a Failure, or an answer that is not what it should be
        print("FAIL: %s" % (e if isinstance(e, Failure) else traceback.format_exc()))
        return 1
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())

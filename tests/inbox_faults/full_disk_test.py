#!/usr/bin/env python3
"""The data folder on a small tmpfs that a filler file leaves without a free block: every new
form is answered 503 with a reason and none is acknowledged, the server goes on answering, and
once the filler is gone it stores again; none of the refused forms turns up in the store, not
after more commits and not after a restart. Needs root (skipped otherwise).

Usage: full_disk_test.py APPLYINBOX [--key 0xNN]
"""
import errno
import json
import os
import re
import shutil
import sys
import tempfile
import threading
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, HERE)
import mounts  # noqa: E402
from inbox_client import Failure, check, forms, integrity, key_from_args, post, start, stored_records  # noqa: E402

REFUSED = 5
TOGETHER = 8  # forms sent at once on the full disk: they wait for one commit together
SERVER_ARGS = ["--forms-per-hour", "0"]


def fill(mnt, filler):
    """Writes to `filler` until the file system has no byte left: big pieces, then single bytes
    (tmpfs hands out whole pages, so a last byte that fits still takes a page)."""
    with open(filler, "ab", buffering=0) as f:
        for piece in (1 << 20, 1 << 16, 4096, 512, 1):
            chunk = b"\xff" * piece
            while True:
                try:
                    if f.write(chunk) < piece:
                        break
                except OSError as e:
                    if e.errno != errno.ENOSPC:
                        raise
                    break
    st = os.statvfs(mnt)
    check(st.f_bfree == 0, "the filler left %d blocks free" % st.f_bfree)


def run(binary, key, tmp):
    mnt = os.path.join(tmp, "small")
    os.mkdir(mnt)
    mounts.mount(["-t", "tmpfs", "-o", "size=4m,mode=0755", "tmpfs", mnt])
    try:
        run_on(binary, key, tmp, mnt)
    finally:
        mounts.umount(mnt)


def run_on(binary, key, tmp, mnt):
    data = os.path.join(mnt, "data")
    filler = os.path.join(mnt, "filler")
    first, *refused = forms(1 + REFUSED, key, tag="full")
    together = forms(TOGETHER, key, tag="together")
    later = forms(2, key, tag="room")

    server = start(binary, data, tmp, SERVER_ARGS, name="first")
    try:
        rc, status, answer = post(server.url(), first)
        check(status == 201, "the form before the disk is full: %d %r" % (status, answer))
        first_number = json.loads(answer)["number"]

        # The store is young: its write-ahead log has never been checkpointed and begun again,
        # so every commit appends to it and needs new blocks. (A log begun again is rewritten in
        # place; a full disk still takes commits there, and those forms are rightly stored.)
        for i, form in enumerate(refused):
            # Topped up before each form: whatever the store freed since (a checkpoint, say) is
            # taken too, so that no form can find room.
            fill(mnt, filler)
            rc, status, answer = post(server.url(), form, timeout=30)
            check(status == 503, "form %d on the full disk: %d %r (curl exit %d), expected 503"
                  % (i, status, answer, rc))
            check(answer.endswith("\n") and answer.count("\n") == 1 and answer.strip(),
                  "the 503's reason is not one line: %r" % answer)
            check(re.search(r"full|space", answer, re.I), "the 503's reason does not say the disk is full: %r" % answer)
            check(server.alive(), "the server ended after a 503")
            if i == 0:
                print("on the full disk: 503 %s" % answer.strip())

        # Several at once share a commit that fails: each of them is refused.
        fill(mnt, filler)
        answers = [None] * TOGETHER

        def send(i):
            answers[i] = post(server.url(), together[i], timeout=30)
        threads = [threading.Thread(target=send, args=(i,)) for i in range(TOGETHER)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        check(all(status == 503 for _, status, _ in answers),
              "forms sent together on the full disk: %s, expected 503 for each" % [a[1] for a in answers])

        # Still answering on the full disk: a form it has is known, a short body is refused.
        rc, status, answer = post(server.url(), first)
        check(status == 200 and json.loads(answer)["number"] == first_number,
              "the first form again on the full disk: %d %r, expected 200 with number %d" % (status, answer, first_number))
        rc, status, answer = post(server.url(), first[:100])
        check(status == 400, "a 100-byte body on the full disk: %d %r" % (status, answer))

        os.unlink(filler)
        # Room again: a refused form is new to the store (201, not 200), and so is another.
        numbers = []
        for form in (refused[0], later[0]):
            rc, status, answer = post(server.url(), form)
            check(status == 201, "a form once the filler is gone: %d %r, expected 201" % (status, answer))
            numbers.append(json.loads(answer)["number"])
        check(server.stop() == 0, "the exit code after SIGTERM")
    finally:
        server.kill()

    db = os.path.join(data, "inbox.sqlite")
    check(integrity(db) == "ok", "integrity_check: %r" % integrity(db))
    rows = stored_records(db)
    check(sorted(rows.values()) == sorted([first, refused[0], later[0]]),
          "the store holds %d rows, expected the 3 forms answered 201" % len(rows))
    check(rows[first_number] == first and rows[numbers[0]] == refused[0] and rows[numbers[1]] == later[0],
          "a form is not under the number it was given")

    # Started again on the same folder: the refused forms are still not there.
    server = start(binary, data, tmp, SERVER_ARGS, name="second")
    try:
        for form in (refused[1], later[1]):
            rc, status, answer = post(server.url(), form)
            check(status == 201, "after the restart: %d %r, expected 201" % (status, answer))
        check(server.stop() == 0, "the restarted server's exit code after SIGTERM")
    finally:
        server.kill()
    rows = stored_records(db)
    check(len(rows) == 5 and not any(f in rows.values() for f in refused[2:] + together),
          "after the restart the store holds %d rows (expected 5, without the other refused forms)" % len(rows))


def main():
    mounts.private_namespace_or_skip()
    argv = sys.argv[1:]
    key = key_from_args(argv)
    tmp = tempfile.mkdtemp(prefix="inbox-full-")
    try:
        run(argv[0], key, tmp)
    except Exception as e:  # a Failure, or an answer that is not what it should be
        print("FAIL: %s" % (e if isinstance(e, Failure) else traceback.format_exc()))
        for name in ("first", "second"):
            path = os.path.join(tmp, name + ".err")
            if os.path.exists(path):
                with open(path, errors="replace") as f:
                    print("--- %s server's stderr (end):\n%s" % (name, f.read()[-3000:]))
        return 1
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())

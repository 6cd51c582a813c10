#!/usr/bin/env python3
"""applyread on the store again and again while the server stores a stream of forms: every run
succeeds and lists a prefix of the store as it ends up, numbers 1 to k without a gap and each
with its own form, and the readers never make the server refuse a form.

Usage: reader_while_writing_test.py APPLYINBOX APPLYREAD [--key 0xNN]
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import traceback

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from inbox_client import Failure, check, forms, key_from_args, post, sql, start  # noqa: E402

CLIENTS = 4
FORMS = 3000          # more than the stream sends while the reader runs
READER_RUNS = 25
SERVER_ARGS = ["--forms-per-hour", "0", "--max-connections-per-address", "64"]


def run(binary, applyread, key, tmp):
    sent = forms(FORMS, key, tag="read")
    answers = []
    lock = threading.Lock()
    stop = threading.Event()
    next_form = [0]

    def client(url):
        while not stop.is_set():
            with lock:
                i = next_form[0]
                next_form[0] += 1
            if i >= FORMS:
                return
            rc, status, answer = post(url, sent[i])
            with lock:
                answers.append((i, status, answer))

    server = start(binary, os.path.join(tmp, "data"), tmp, SERVER_ARGS)
    threads = [threading.Thread(target=client, args=(server.url(),)) for _ in range(CLIENTS)]
    listings = []
    try:
        for t in threads:
            t.start()
        end = time.time() + 30
        while not any(status == 201 for _, status, _ in list(answers)) and time.time() < end:
            time.sleep(0.01)
        check(any(status == 201 for _, status, _ in list(answers)), "no form stored within 30 s")
        for _ in range(READER_RUNS):
            p = subprocess.run([applyread, "--json", "--key", "0x%02X" % key, server.store],
                               capture_output=True, text=True, timeout=60)
            check(p.returncode == 0 and p.stderr == "",
                  "applyread during the writes: exit %d, stderr %r" % (p.returncode, p.stderr))
            rows = [json.loads(line) for line in p.stdout.splitlines()]
            listings.append([(row["number"], row["Handle"]) for row in rows])
    finally:
        stop.set()
        for t in threads:
            t.join()
        code = server.stop()
    check(code == 0, "the server's exit code after SIGTERM: %d" % code)

    refused = [(i, status, answer) for i, status, answer in answers if status != 201]
    check(not refused, "forms not stored while applyread ran: %s" % refused[:5])
    stored = [(int(n), h) for n, h in sql(server.store, "SELECT Number, Handle FROM forms ORDER BY Number")]
    sizes = [len(listing) for listing in listings]
    for run_no, listing in enumerate(listings):
        numbers = [n for n, _ in listing]
        check(numbers == list(range(1, len(listing) + 1)),
              "run %d lists the numbers %s..., not 1 to %d" % (run_no, numbers[:20], len(listing)))
        check(listing == stored[:len(listing)], "run %d lists forms that differ from the store's first %d"
              % (run_no, len(listing)))
        check(run_no == 0 or len(listing) >= sizes[run_no - 1], "run %d lists fewer forms than the run before it" % run_no)
    check(sizes[-1] > sizes[0], "the store did not grow while applyread ran (%d forms every time)" % sizes[0])
    print("%d runs of applyread listed %d to %d forms; %d stored in all" % (len(listings), sizes[0], sizes[-1], len(stored)))


def main():
    argv = sys.argv[1:]
    key = key_from_args(argv)
    tmp = tempfile.mkdtemp(prefix="inbox-read-")
    try:
        run(argv[0], argv[1], key, tmp)
    except Exception as e:  # a Failure, or output that is not what it should be
        print("FAIL: %s" % (e if isinstance(e, Failure) else traceback.format_exc()))
        path = os.path.join(tmp, "server.err")
        if os.path.exists(path):
            with open(path, errors="replace") as f:
                print("--- the server's stderr (end):\n%s" % f.read()[-3000:])
        return 1
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The server killed with SIGKILL in the middle of a stream of POSTs from several clients, then
started again on the same folder, three times over: every form that was answered 201 is in the
store under its number with its bytes, the store passes SQLite's integrity check as the kill
left it, and the new server stores new forms and still knows the old ones.

Usage: kill_test.py APPLYINBOX [--key 0xNN]
"""
import json
import os
import shutil
import sys
import tempfile
import threading
import time
import traceback

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from inbox_client import Failure, check, forms, integrity, key_from_args, post, start, stored_records  # noqa: E402

CLIENTS = 8
FORMS = 4500             # more than the clients can send before the kills
KILL_AFTER_201 = (40, 150, 90)  # acknowledged forms before each round's kill
KILL_DEADLINE = 60.0     # seconds; the kill comes then at the latest
SERVER_ARGS = ["--forms-per-hour", "0", "--max-connections-per-address", "64"]


def stream_and_kill(binary, data, tmp, sent, kill_after, name):
    """Starts a server on `data`, has CLIENTS clients POST `sent` one after another, and kills
    the server once `kill_after` of them were answered 201: {form index: (curl exit, status,
    answer)} for every form sent."""
    answers = {}
    lock = threading.Lock()
    stop = threading.Event()
    next_form = [0]

    def client(url):
        while not stop.is_set():
            with lock:
                i = next_form[0]
                next_form[0] += 1
            if i >= len(sent):
                return
            result = post(url, sent[i], timeout=10)
            with lock:
                answers[i] = result

    def acknowledged():
        with lock:
            return sum(1 for _, status, _ in answers.values() if status == 201)

    server = start(binary, data, tmp, SERVER_ARGS, name=name)
    threads = [threading.Thread(target=client, args=(server.url(),)) for _ in range(CLIENTS)]
    try:
        for t in threads:
            t.start()
        end = time.time() + KILL_DEADLINE
        while acknowledged() < kill_after and time.time() < end and server.alive():
            time.sleep(0.002)
        check(server.alive(), "the server ended by itself under the stream; stderr: %r" % server.stderr()[-2000:])
        server.kill()
        # Requests still going on see the connection cut or refused; the clients then stop.
        time.sleep(0.3)
    finally:
        stop.set()
        for t in threads:
            t.join()
        server.kill()
    return answers


def run(binary, key, tmp):
    data = os.path.join(tmp, "data")
    db = os.path.join(data, "inbox.sqlite")
    sent = forms(FORMS, key, tag="kill")
    acked = {}  # number -> index in `sent`
    acked_cut = []  # 201 came, but the kill cut its answer short: the bytes must be there
    per_round = FORMS // len(KILL_AFTER_201)
    for round_no, kill_after in enumerate(KILL_AFTER_201):
        first = round_no * per_round
        # Each round starts on what the kill before it left.
        answers = stream_and_kill(binary, data, tmp, sent[first:first + per_round], kill_after, "round%d" % round_no)
        for i, (rc, status, answer) in sorted(answers.items()):
            if status == 201 and rc != 0:
                acked_cut.append(first + i)
            elif status == 201:
                number = json.loads(answer)["number"]
                if number in acked:
                    raise Failure("number %d was given to two forms (%d and %d)" % (number, acked[number], first + i))
                acked[number] = first + i
            else:
                check(status == 0, "form %d got %d %r (only 201 or no answer was expected)" % (first + i, status, answer))
        cut = sum(1 for rc, status, _ in answers.values() if status == 0)
        print("round %d: %d forms sent, %d answered 201, %d without an answer (cut by the kill or refused after it)"
              % (round_no, len(answers), len(answers) - cut, cut))
        check(len(answers) > cut, "no form was acknowledged in round %d" % round_no)

        # The files as the kill left them, checked on a copy before a new server touches them.
        crashed = os.path.join(tmp, "crashed%d" % round_no)
        os.mkdir(crashed)
        for suffix in ("", "-wal", "-shm"):
            if os.path.exists(db + suffix):
                shutil.copy2(db + suffix, os.path.join(crashed, "inbox.sqlite" + suffix))
        copy = os.path.join(crashed, "inbox.sqlite")
        check(integrity(copy) == "ok", "integrity_check on the store killed in round %d: %r" % (round_no, integrity(copy)))
        check_acknowledged(stored_records(copy), acked, sent, "the store killed in round %d" % round_no)
        kept = set(stored_records(copy).values())
        check(all(sent[i] in kept for i in acked_cut),
              "a form answered 201 (its answer cut short by the kill) is not in the store")

    server = start(binary, data, tmp, SERVER_ARGS, name="after")
    try:
        rows = stored_records(db)
        check_acknowledged(rows, acked, sent, "the store after the restart")
        # Every row is one of the forms sent, stored once.
        by_bytes = {f: i for i, f in enumerate(sent)}
        for number, record in rows.items():
            check(record in by_bytes, "row %d holds bytes that were never sent" % number)
        check(len(set(rows.values())) == len(rows), "a form is stored in two rows")

        # A form acknowledged before the kill is known: 200 and its first number.
        number, i = sorted(acked.items())[-1]
        rc, status, answer = post(server.url(), sent[i])
        check(status == 200 and json.loads(answer)["number"] == number,
              "form %d sent again after the restart: %d %r, expected 200 with number %d" % (i, status, answer, number))
        # A new form is stored, under a number after every one given before.
        fresh = forms(1, key, tag="after")[0]
        rc, status, answer = post(server.url(), fresh)
        check(status == 201, "a new form after the restart: %d %r" % (status, answer))
        check(json.loads(answer)["number"] > max(rows), "the new form's number %r is not after %d" % (answer, max(rows)))
        check(stored_records(db).get(json.loads(answer)["number"]) == fresh, "the new form is not in the store")
        check(server.stop() == 0, "the restarted server's exit code after SIGTERM")
    finally:
        server.kill()
    check(integrity(db) == "ok", "integrity_check after the restarted server: %r" % integrity(db))
    print("%d rows after the restart; every acknowledged form is in its row" % len(stored_records(db)))


def check_acknowledged(rows, acked, sent, where):
    missing = [n for n in acked if n not in rows]
    check(not missing, "%s lacks %d acknowledged forms, numbers %s" % (where, len(missing), missing[:10]))
    wrong = [n for n, i in acked.items() if rows[n] != sent[i]]
    check(not wrong, "%s holds other bytes under the acknowledged numbers %s" % (where, wrong[:10]))


def main():
    argv = sys.argv[1:]
    key = key_from_args(argv)
    tmp = tempfile.mkdtemp(prefix="inbox-kill-")
    try:
        run(argv[0], key, tmp)
    except Exception as e:  # a Failure, or a client's answer that is not what it should be
        print("FAIL: %s" % (e if isinstance(e, Failure) else traceback.format_exc()))
        for name in ["round%d" % r for r in range(len(KILL_AFTER_201))] + ["after"]:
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

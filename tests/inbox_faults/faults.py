"""What the fault tests share, on top of the inbox's HTTP tests' helpers (the forms made from
the fixtures, the server on a free loopback port, curl, sqlite3): the store's rows by number,
its integrity check, and the run of one test with its verdict and the servers' logs.

    from faults import Failure, Forms, Server, Work, check, integrity, number_of, records, run_test
"""
import json
import os
import shutil
import sys
import traceback

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "inbox"))
from inbox_http_test import Failure, Forms, Server, Work, check, sql, stored  # noqa: E402,F401


def records(db):
    """{number: the 418 bytes} of every row in the store."""
    return {number: record for number, record, _, _ in stored(db)}


def integrity(db):
    return sql(db, "PRAGMA integrity_check").strip()


def number_of(reply):
    """The form's number in a 201 or 200 answer."""
    return json.loads(reply.body)["number"]


def run_test(fn, usage):
    """Runs fn(binary, forms, work, *more arguments) with argv APPLYINBOX FIXTURES FORM_KEY
    [MORE...]; prints PASS, or FAIL with the reason and the end of every server's log."""
    if len(sys.argv) < 4:
        print(usage)
        return 2
    binary, fixtures, key = os.path.abspath(sys.argv[1]), sys.argv[2], int(sys.argv[3], 0)
    work = Work()
    try:
        fn(binary, Forms(fixtures, key), work, *sys.argv[4:])
    except Exception as e:  # a Failure, or an answer that is not what it should be
        print("FAIL: %s" % (e if isinstance(e, Failure) else traceback.format_exc()))
        for name in sorted(os.listdir(work.dir)):
            if name.startswith("server.log"):
                with open(work.path(name), errors="replace") as f:
                    print("--- %s (end):\n%s" % (name, f.read()[-3000:]))
        return 1
    finally:
        shutil.rmtree(work.dir, ignore_errors=True)
    print("PASS")
    return 0

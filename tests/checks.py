"""How the test scripts check and report: a Failure raised by check, and the loop that runs a
script's named cases and prints "ok" or "FAIL" for each.

    from checks import Failure, check, run_cases
"""


class Failure(Exception):
    pass


def check(cond, what):
    """Raises Failure(what) unless cond holds."""
    if not cond:
        raise Failure(what)


def run_cases(names, run):
    """Calls run(name) for each name in turn and prints "ok   NAME", or "FAIL NAME: why" when it
    raises Failure; gives the script's exit status, 1 when any case failed."""
    failed = 0
    for name in names:
        try:
            run(name)
            print("ok   %s" % name)
        except Failure as e:
            failed += 1
            print("FAIL %s: %s" % (name, e))
    return 1 if failed else 0

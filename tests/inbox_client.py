"""What the inbox's tests share: distinct valid forms made from a committed fixture, a running
`applyinbox serve` on a free loopback port, and the real clients (curl, sqlite3) run on it.

    from inbox_client import Failure, Server, check, forms, post, sql
"""
import os
import re
import signal
import subprocess
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# A Coder's form as the program writes it, scrambled with 0xA7.
FIXTURE = os.path.join(HERE, "reader", "fixtures", "mailbox", "coder.frm")
FIXTURE_KEY = 0xA7
RECORD_BYTES = 418
HANDLE_OFFSET, HANDLE_CAPACITY = 26, 22  # the Handle: a length byte, then up to 22 characters

START_LINE = re.compile(r"^applyinbox: listening on http://127\.0\.0\.1:(\d+)/, storing in (/.+)$")


class Failure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)


def scramble(data, key):
    return bytes(b ^ key for b in data)


def forms(count, key=FIXTURE_KEY, tag="f", first=0):
    """`count` distinct forms, scrambled with `key`: the fixture with the Handle "<tag><n>"."""
    with open(FIXTURE, "rb") as f:
        plain = bytearray(scramble(f.read(), FIXTURE_KEY))
    out = []
    for n in range(first, first + count):
        handle = ("%s%d" % (tag, n)).encode("ascii")
        assert len(handle) <= HANDLE_CAPACITY
        rec = bytearray(plain)
        rec[HANDLE_OFFSET] = len(handle)
        rec[HANDLE_OFFSET + 1:HANDLE_OFFSET + 1 + HANDLE_CAPACITY] = handle.ljust(HANDLE_CAPACITY, b"\0")
        out.append(scramble(rec, key))
    return out


def key_from_args(argv):
    """The build's form key from `--key 0xNN` among the script's arguments (0xA7 without it)."""
    if "--key" in argv:
        i = argv.index("--key")
        key = int(argv[i + 1], 0)
        del argv[i:i + 2]
        return key
    return FIXTURE_KEY


class Server:
    """`applyinbox serve --data DIR --http 127.0.0.1:0 ARGS...`, started and waited for until it
    prints where it listens. Standard output and error go to files in `logdir`."""

    def __init__(self, binary, data_dir, logdir, args=(), name="server"):
        self.data_dir = data_dir
        self.out_path = os.path.join(logdir, name + ".out")
        self.err_path = os.path.join(logdir, name + ".err")
        self.port = None
        self.store = None
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.proc = subprocess.Popen([binary, "serve", "--data", data_dir, "--http", "127.0.0.1:0"]
                                         + list(args), stdout=out, stderr=err, stdin=subprocess.DEVNULL)

    def wait_started(self, timeout=20.0):
        end = time.time() + timeout
        while time.time() < end:
            line = self.stdout().split("\n")[0]
            m = START_LINE.match(line)
            if m:
                self.port, self.store = int(m.group(1)), m.group(2)
                return self
            if self.proc.poll() is not None:
                raise Failure("the server ended with code %d before it listened; stderr: %r"
                              % (self.proc.returncode, self.stderr()))
            time.sleep(0.02)
        raise Failure("no start line within %.0f s; stdout %r" % (timeout, self.stdout()))

    def url(self, path="/forms"):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def stdout(self):
        with open(self.out_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stderr(self):
        with open(self.err_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def alive(self):
        return self.proc.poll() is None

    def kill(self):
        """SIGKILL, as a crash: nothing of the server runs after it."""
        if self.alive():
            self.proc.send_signal(signal.SIGKILL)
        self.proc.wait()

    def stop(self, timeout=20.0):
        """SIGTERM and the exit code; SIGKILL when it has not ended within `timeout`."""
        if self.alive():
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                self.kill()
                raise Failure("the server did not end within %.0f s of SIGTERM" % timeout)
        return self.proc.returncode


def start(binary, data_dir, logdir, args=(), name="server"):
    return Server(binary, data_dir, logdir, args, name).wait_started()


def post(url, body, timeout=20):
    """POSTs `body` with curl: (curl's exit code, HTTP status or 0, the answer as text)."""
    p = subprocess.run(["curl", "-sS", "--max-time", str(timeout), "-X", "POST",
                        "-H", "Content-Type: application/octet-stream", "--data-binary", "@-",
                        "-w", "\n%{http_code}", url],
                       input=body, capture_output=True)
    text = p.stdout.decode("utf-8", "replace")
    answer, _, code = text.rpartition("\n")
    return p.returncode, int(code) if code.isdigit() else 0, answer


def get(url, timeout=20):
    """GETs `url` with curl: (curl's exit code, HTTP status or 0)."""
    p = subprocess.run(["curl", "-sS", "--max-time", str(timeout), "-o", "/dev/null", "-w", "%{http_code}", url],
                       capture_output=True, text=True)
    return p.returncode, int(p.stdout) if p.stdout.isdigit() else 0


def sql(db, query, readonly=True):
    """Runs `query` with the sqlite3 tool; its rows as lists of strings ('|' separated)."""
    args = ["sqlite3", "-batch", "-bail"] + (["-readonly"] if readonly else []) + [db, query]
    p = subprocess.run(args, capture_output=True, text=True, timeout=60)
    check(p.returncode == 0, "sqlite3 %r: exit %d, %s" % (query, p.returncode, p.stderr.strip()))
    return [line.split("|") for line in p.stdout.splitlines()]


def stored_records(db):
    """{number: the 418 bytes} of every row in the store."""
    return {int(n): bytes.fromhex(h) for n, h in sql(db, "SELECT Number, hex(Record) FROM forms ORDER BY Number")}


def integrity(db):
    return "\n".join("|".join(r) for r in sql(db, "PRAGMA integrity_check"))

"""A private tmux server with one pane running a bare interactive bash: what the end-to-end
tests type into and read the screen of, as a user's terminal.

    from tmux_pane import Tmux
"""
import os
import subprocess
import time

from checks import Failure


class Tmux:
    """One cols x rows pane in `workdir`, its shell prompting with `prompt`; used in a `with`
    block, its server is killed at the block's end."""

    def __init__(self, cols, rows, workdir, prompt, env=None, name="applyform-e2e"):
        self.sock = "%s-%d-%d" % (name, os.getpid(), int(time.time() * 1000) % 100000)
        self.workdir = workdir
        self.cols, self.rows = cols, rows
        self.seen_at = None  # when wait_for last saw what it waited for
        conf = os.path.join(workdir, "tmux.conf")
        with open(conf, "w") as f:
            f.write("set -g status off\nset -g default-terminal tmux-256color\n"
                    "set -g history-limit 2000\nset -sg escape-time 0\n")
        env = dict(os.environ if env is None else env, PS1=prompt, TERM="xterm-256color")
        env.pop("TMUX", None)
        subprocess.run(["tmux", "-L", self.sock, "-f", conf, "new-session", "-d", "-x", str(cols),
                        "-y", str(rows), "-c", workdir,
                        "env PS1='%s' PROMPT_COMMAND= bash --norc --noprofile" % prompt],
                       check=True, env=env)
        self.wait_for(lambda s: prompt.strip() in s, "the shell's prompt")

    def cmd(self, *args):
        return subprocess.run(["tmux", "-L", self.sock] + list(args), check=True,
                              capture_output=True, text=True).stdout

    def keys(self, *keys):
        self.cmd("send-keys", "-t", "0", *keys)

    def type(self, text):
        self.cmd("send-keys", "-t", "0", "-l", text)

    def screen(self, colours=False):
        """The pane's rows, as a list of `rows` strings (with escape sequences for colours)."""
        args = ["capture-pane", "-p", "-t", "0"] + (["-e"] if colours else [])
        lines = self.cmd(*args).split("\n")
        return (lines + [""] * self.rows)[:self.rows]

    def display(self, fmt):
        return self.cmd("display-message", "-p", "-t", "0", fmt).strip()

    def cursor(self):
        x, y = self.display("#{cursor_x},#{cursor_y}").split(",")
        return int(x), int(y)

    def alternate(self):
        return self.display("#{alternate_on}") == "1"

    def wait_for(self, cond, what, timeout=30.0, poll=0.1):
        """Polls the screen, as one text, until cond holds; gives that text and notes the
        wall-clock time it was first seen in seen_at."""
        end = time.time() + timeout
        while time.time() < end:
            s = "\n".join(self.screen())
            if cond(s):
                self.seen_at = time.time()
                return s
            time.sleep(poll)
        raise Failure("timed out waiting for %s; screen:\n%s" % (what, "\n".join(self.screen())))

    def wait_stable(self, quiet=0.6, timeout=30.0, poll=0.1):
        """Waits until the screen has not changed for `quiet` seconds; gives its rows."""
        end = time.time() + timeout
        last, since = None, time.time()
        while time.time() < end:
            s = self.screen()
            if s != last:
                last, since = s, time.time()
            elif time.time() - since >= quiet:
                return s
            time.sleep(poll)
        return last

    def kill(self):
        subprocess.run(["tmux", "-L", self.sock, "kill-server"], capture_output=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.kill()

#!/usr/bin/env python3
"""The program over slow links, printed for people to read (never passes or fails): each build
runs on a pseudo-terminal read at once and drawn at 56 kbit/s and at 1 Mbit/s (as over SSH,
where sshd and the network take everything the program writes), in 24-bit cells, in 256 colours
and with palette changes. For each: when the title is fully shown, when the menu is, when the
run (Esc at the menu as soon as it shows) has ended with everything drawn, the bytes sent, and
whether the last screen is the one of a run on a fast terminal; then, at 56 kbit/s, how long the
echo of a key typed into the first field takes while the terminal still draws the form's fade.

Usage: link_bench.py [--program OLD_BUILD] [--modes 24,256,palette] [--rates 7000,125000]
                     [--keys N] [AFTER_BUILD]
"""
import argparse
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
from slow_terminal import SlowTerminal  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
TITLE_LINE_ROW = 19   # the row the title line shines on, left out when the title is compared
RUN_LIMIT = 300.0     # seconds any one run may take


def title_key(screen):
    return screen[:TITLE_LINE_ROW] + screen[TITLE_LINE_ROW + 1:]


def reference(program, mode):
    """A run on a fast terminal: the title as it stands fully shown (the picture held while its
    line shines), the menu, the last screen, and when the form is ready for text after Enter."""
    t = SlowTerminal(program, None, mode)
    held = {}
    seen = []

    def watch(t):
        s = t.shown()
        if s is not None and (not seen or s != seen[-1][1]):
            seen.append((t.now(), s))
        return False

    last_len, quiet_since = -1, time.monotonic()
    while time.monotonic() - t.start < 40:
        t.run_until(watch, 0.1)
        if t.received != last_len:
            last_len, quiet_since = t.received, time.monotonic()
        elif time.monotonic() - quiet_since > 1.5 and t.now() > 5:
            break
    for i, (at, s) in enumerate(seen):
        if at > 6:
            break
        until = seen[i + 1][0] if i + 1 < len(seen) else t.now()
        k = title_key(s)
        held[k] = held.get(k, 0) + until - at
    title = max(held, key=held.get)
    title_at = next(at for at, s in seen if title_key(s) == title)
    menu = seen[-1][1]
    menu_at = next(at for at, s in seen if s == menu)
    t.type(b"\x1b")
    t.finish(RUN_LIMIT)
    final = t.screen.snapshot()
    return {"title": title, "title_at": title_at, "menu": menu, "menu_at": menu_at, "final": final,
            "bytes": t.received}


def scripted_run(program, rate, mode, ref):
    """Title, menu, Esc as soon as the menu shows, the end with everything drawn."""
    t = SlowTerminal(program, rate, mode)
    got = {"title": None, "menu": None}

    def watch(t):
        s = t.shown()
        if s is None:
            return False
        if got["title"] is None and title_key(s) == ref["title"]:
            got["title"] = t.now()
        if got["menu"] is None and s == ref["menu"]:
            got["menu"] = t.now()
            return True
        return False

    if t.run_until(watch, RUN_LIMIT):
        t.type(b"\x1b")
    status = t.finish(RUN_LIMIT)
    end = t.now()
    same = t.screen.snapshot() == ref["final"]
    return got["title"], got["menu"], end, t.received, same, status


def form_ready_after_enter(program, mode):
    """On a fast terminal: seconds from Enter at the menu until the form takes text (the
    program quiet for 0.7 s)."""
    t = SlowTerminal(program, None, mode)
    last_len, quiet_since = -1, time.monotonic()
    while time.monotonic() - t.start < 40:
        t.run_until(lambda t: False, 0.1)
        if t.received != last_len:
            last_len, quiet_since = t.received, time.monotonic()
        elif time.monotonic() - quiet_since > 1.5 and t.now() > 5:
            break
    t.type(b"\r")
    pressed = time.monotonic()
    last_len, quiet_since = t.received, time.monotonic()
    while time.monotonic() - pressed < 20:
        t.run_until(lambda t: False, 0.05)
        if t.received != last_len:
            last_len, quiet_since = t.received, time.monotonic()
        elif time.monotonic() - quiet_since > 0.7:
            break
    ready = quiet_since - pressed
    t.kill()
    return ready


def screen_text(screen):
    return "\n".join("".join(c[0] for c in row) for row in screen)


def echo_run(program, rate, mode, ref, ready, keys):
    """At the menu (as soon as it shows) Enter; once the program takes text (`ready` seconds
    later, while the slow terminal may still draw the fade), a letter every 150 ms; each
    letter's time from its key to its showing."""
    t = SlowTerminal(program, rate, mode)
    if not t.run_until(lambda t: t.shown() == ref["menu"], RUN_LIMIT):
        t.kill()
        return None
    t.type(b"\r")
    start = time.monotonic()
    t.run_until(lambda t: False, ready + 0.2)
    letters = "abcdefghijklmnopqrstuvwxyz"
    typed_at = []
    shown_at = {}
    next_key = time.monotonic()
    end = time.monotonic() + RUN_LIMIT
    while time.monotonic() < end and len(shown_at) < keys:
        if len(typed_at) < keys and time.monotonic() >= next_key:
            t.type(letters[len(typed_at) % 26].encode())
            typed_at.append(time.monotonic())
            next_key += 0.15
        t.step()
        s = t.shown()
        if s is not None:
            text = screen_text(s)
            for i in range(len(shown_at), len(typed_at)):
                want = "".join(letters[j % 26] for j in range(i + 1))
                if want[-20:] not in text:
                    break
                shown_at[i] = time.monotonic()
    t.kill()
    lat = sorted(shown_at[i] - typed_at[i] for i in shown_at)
    del start
    return lat, keys - len(lat)


def pct(values, p):
    if not values:
        return float("nan")
    return values[min(len(values) - 1, int(round(p / 100.0 * (len(values) - 1))))]


def fmt(v):
    return "  never" if v is None else "%7.2f" % v


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", help="the build to compare against (before)")
    ap.add_argument("--modes", default="24,256,palette")
    ap.add_argument("--rates", default="7000,125000")
    ap.add_argument("--keys", type=int, default=20)
    ap.add_argument("after", nargs="?", default=os.path.join(HERE, "..", "..", "build", "applyform"))
    a = ap.parse_args()
    builds = []
    if a.program:
        builds.append(("before", os.path.abspath(a.program)))
    builds.append(("after", os.path.abspath(a.after)))
    modes = a.modes.split(",")
    rates = [int(r) for r in a.rates.split(",")]
    names = {"24": "24-bit", "256": "256 colours", "palette": "palette"}
    print("Over a link that takes everything at once and draws at a fixed rate; the terminal")
    print("answers each query once it has drawn what came before. Seconds from the start.")
    print("%-7s %-12s %-9s %8s %8s %8s %10s  %s" % ("build", "mode", "link", "title", "menu", "end",
                                                   "bytes", "last screen"))
    refs = {}
    for mode in modes:
        for name, prog in builds:
            refs[(name, mode)] = ref = reference(prog, mode)
            print("%-7s %-12s %-9s %8.2f %8s %8s %10d  (reference)" % (
                name, names[mode], "fast", ref["title_at"], "", "", ref["bytes"]))
        for rate in rates:
            for name, prog in builds:
                title, menu, end, sent, same, _ = scripted_run(prog, rate, mode, refs[(name, mode)])
                print("%-7s %-12s %-9s %8s %8s %8.2f %10d  %s" % (
                    name, names[mode], "%g kbit/s" % (rate * 8 / 1000.0), fmt(title), fmt(menu), end, sent,
                    "as on a fast terminal" if same else "DIFFERS"), flush=True)
    print("Goals: the title within 4 s at 56 kbit/s in every mode, within 1.0 s at 1 Mbit/s.")
    print()
    print("Echo of a key typed into the first field while the form fades in on a 56 kbit/s link"
          " (%d keys, 150 ms apart), seconds from key to showing:" % a.keys)
    print("%-7s %-12s %8s %8s %8s %8s" % ("build", "mode", "p50", "p99", "max", "missing"))
    for mode in modes:
        for name, prog in builds:
            ready = form_ready_after_enter(prog, mode)
            r = echo_run(prog, 7000, mode, refs[(name, mode)], ready, a.keys)
            if r is None:
                print("%-7s %-12s   the menu never showed" % (name, names[mode]))
                continue
            lat, missing = r
            print("%-7s %-12s %8.3f %8.3f %8.3f %8d" % (name, names[mode], pct(lat, 50), pct(lat, 99),
                                                        lat[-1] if lat else float("nan"), missing), flush=True)
    print("Goal: p99 within 0.3 s.")


if __name__ == "__main__":
    main()

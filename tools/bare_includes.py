#!/usr/bin/env python3
# Rewrites the project's own #include lines to the bare names the build expects: each library
# puts only its own folder on the include path, so "platform/pc/machine.h" is "machine.h".
#   tools/bare_includes.py [FILE...]   (default: every tracked .cpp and .h; safe to run again)
#   tools/bare_includes.py --check     lists the lines that break that rule and exits 1 if any:
#                                      a header of ours by a path, or any include that climbs "..".
import os
import re
import subprocess
import sys

INCLUDE = re.compile(r'^(\s*#\s*include\s*)"([^"]+)"(.*)$')


def tracked(pattern):
    """The files git tracks that match `pattern`; exits 77 (skipped) outside a git checkout."""
    try:
        out = subprocess.run(["git", "ls-files", pattern], capture_output=True, text=True, check=True)
    except (OSError, subprocess.CalledProcessError):
        print("bare_includes: not a git checkout; nothing checked", file=sys.stderr)
        sys.exit(77)
    return [line for line in out.stdout.splitlines() if line]


def own_headers():
    """The bare name of each of the project's headers; stops when two share a name."""
    names = {}
    for path in tracked("*.h"):
        name = os.path.basename(path)
        if name in names:
            sys.exit(f"bare_includes: {names[name]} and {path} share the name {name}")
        names[name] = path
    return names


def sort_runs(lines):
    """Each run of adjacent quoted includes in the order of their names, duplicates dropped."""
    out, run = [], []
    for line in lines + [None]:
        m = INCLUDE.match(line) if line is not None else None
        if m:
            run.append((m.group(2), line))
            continue
        seen = set()
        for name, kept in sorted(run, key=lambda r: r[0]):
            if name not in seen:
                seen.add(name)
                out.append(kept)
        run = []
        if line is not None:
            out.append(line)
    return out


def rewrite(path, names):
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    out = []
    for line in lines:
        m = INCLUDE.match(line)
        if not m:
            out.append(line)
            continue
        head, target, tail = m.groups()
        name = os.path.basename(target)
        if "/" in target and name in names:
            out.append(f'{head}"{name}"{tail}')
        else:
            out.append(line)
    out = sort_runs(out)
    if out != lines:
        with open(path, "w", encoding="utf-8") as f:
            f.write("\n".join(out))
        print(path)


def check(paths, names):
    """The lines of `paths` that name one of our headers by a path, or climb with "..": a
    message each, as FILE:LINE: what is wrong."""
    wrong = []
    for path in paths:
        with open(path, encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                target = m.group(2)
                if ".." in target.split("/"):
                    wrong.append(f"{path}:{number}: {target} climbs out of its folder")
                elif "/" in target and os.path.basename(target) in names:
                    wrong.append(f"{path}:{number}: {target} is ours; include it as "
                                 f"\"{os.path.basename(target)}\"")
    return wrong


def main():
    args = sys.argv[1:]
    names = own_headers()
    if args[:1] == ["--check"]:
        wrong = check(args[1:] or tracked("*.cpp") + tracked("*.h"), names)
        for message in wrong:
            print(message)
        sys.exit(1 if wrong else 0)
    for path in args or tracked("*.cpp") + tracked("*.h"):
        rewrite(path, names)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Every `$ ./run ...` example of the documents still prints what they show.

An example is a line of a fenced block that starts with `$ ./run `, or, in a
document for Windows users, with a cmd.exe prompt and `hostcall `
(`C:\\rutinas> hostcall `); the lines after it, up to the next prompt or the
end of the block, are its output.  Each is run with hostcall (which `./run`
runs) and the same arguments; a `./run` example under the name ./run gives it
in RUTINAS_RUN.

  doc_examples.py [--rand-differs] --run-in DIR [--named NAME] HOSTCALL DOCUMENT...

HOSTCALL is the command, split as a shell would (an emulator may come before
the program).  --rand-differs: the library's C runtime is another than the
documents', so the value RMDLLrand hands out may differ; all else must not.
--run-in: the directory each example starts in, a clone of the repository,
which the documents show as SHOWN_CLONE.  --named: how the program names that
directory, when not by its path (under Wine, Z:\\ and the path with
backslashes); it is looked for as a text is shown, escaped as in C.

Lines are compared with their ends: a document with CR LF line ends shows
output whose lines end so, one with LF shows LF alone, and no CR is removed
on either side."""
import argparse
import fcntl
import os
import re
import shlex
import subprocess
import sys

RAND_VALUE = re.compile(r"^  \[-1\] -?[0-9]+$")
PROMPT = re.compile(r"^(?:\$ |[A-Z]:\\[^>]*> )")
EXAMPLE = re.compile(r"^(?:\$ \./run|[A-Z]:\\[^>]*> hostcall) (.*)$")
SHOWN_CLONE = "/home/ana/rutinas"


def examples(path):
    """(line number, arguments, expected output lines, whether it is a
    `./run` example) for each example."""
    found, fenced, current, hidden = [], False, None, False
    with open(path, encoding="utf-8", newline="") as f:
        for number, ended in enumerate(f, 1):
            ended = ended.removesuffix("\n")  # the CR of a CR LF stays, as output lines must show it
            line = ended.removesuffix("\r")
            # What an HTML comment holds is not shown to the reader.
            if hidden:
                hidden = "-->" not in line
                continue
            if line.startswith("<!--") and "-->" not in line:
                hidden = True
                continue
            if line.startswith("```"):
                fenced, current = not fenced, None
            elif fenced and PROMPT.match(line):
                current = None
                if example := EXAMPLE.match(line):
                    current = (number, shlex.split(example.group(1)), [], line.startswith("$ "))
                    found.append(current)
            elif current is not None:
                current[2].append(ended)
    return found


def escaped(path):
    """The path as hostcall shows it within its quotes (it holds no control
    bytes)."""
    return path.replace("\\", "\\\\").replace('"', '\\"')


def same(shown, expected, rand_differs):
    if rand_differs and len(shown) == len(expected):
        shown = ["  [-1] N" if RAND_VALUE.match(l) else l for l in shown]
        expected = ["  [-1] N" if RAND_VALUE.match(l) else l for l in expected]
    return shown == expected


def main(hostcall, paths, rand_differs, clone, named, shown_as_name):
    # The examples name folders of /tmp (/tmp/rutinas-ejemplo), which every
    # build and clone on this machine shares: one run of them at a time, by
    # a lock on /tmp itself, which any user may open and which leaves no
    # file behind.
    tmp = os.open("/tmp", os.O_RDONLY | os.O_DIRECTORY)
    try:
        fcntl.flock(tmp, fcntl.LOCK_EX)
        return run_examples(hostcall, paths, rand_differs, clone, named, shown_as_name)
    finally:
        os.close(tmp)


def run_examples(hostcall, paths, rand_differs, clone, named, shown_as_name):
    failures = count = 0
    for path in paths:
        for number, args, expected, as_run in examples(path):
            count += 1
            run = subprocess.run([*hostcall, *args], capture_output=True, cwd=clone,
                                 env={**os.environ, "RUTINAS_RUN": "./run"} if as_run else None)
            output = (run.stdout + run.stderr).decode("utf-8", errors="backslashreplace")
            output = re.sub(f'"{re.escape(escaped(named))}(?=["/\\\\])', lambda _: f'"{escaped(shown_as_name)}',
                            output)
            shown = output.removesuffix("\n").split("\n") if output else []
            if not same(shown, expected, rand_differs):
                failures += 1
                print(f"FAIL {path}:{number}: ./run {shlex.join(args)}")
                print("  the document shows:\n" + "".join(f"    {l!r}\n" for l in expected), end="")
                print("  it prints:\n" + "".join(f"    {l!r}\n" for l in shown), end="")
    print(f"{count} examples, {failures} failed")
    return 1 if failures or count == 0 else 0


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rand-differs", action="store_true")
    parser.add_argument("--run-in", required=True)
    parser.add_argument("--named")
    parser.add_argument("--shown-as", default=SHOWN_CLONE)
    parser.add_argument("hostcall")
    parser.add_argument("documents", nargs="+")
    a = parser.parse_args()
    sys.exit(main(shlex.split(a.hostcall), a.documents, a.rand_differs, a.run_in, a.named or a.run_in,
                  a.shown_as))

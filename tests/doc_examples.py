#!/usr/bin/env python3
"""Every `$ ./run ...` example of the documents still prints what they show.

An example is a line of a fenced block that starts with `$ ./run `; the lines
after it, up to the next `$ ` line or the end of the block, are its output.
Each is run with hostcall (which `./run` runs) and the same arguments."""
import shlex
import subprocess
import sys


def examples(path):
    """(line number, arguments, expected output lines) for each example."""
    found, fenced, current = [], False, None
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if line.startswith("```"):
                fenced, current = not fenced, None
            elif fenced and line.startswith("$ "):
                current = None
                if line.startswith("$ ./run "):
                    current = (number, shlex.split(line[len("$ ./run "):]), [])
                    found.append(current)
            elif current is not None:
                current[2].append(line)
    return found


def main(hostcall, paths):
    failures = count = 0
    for path in paths:
        for number, args, expected in examples(path):
            count += 1
            run = subprocess.run([hostcall, *args], capture_output=True, text=True, encoding="utf-8")
            shown = (run.stdout + run.stderr).splitlines()
            if shown != expected:
                failures += 1
                print(f"FAIL {path}:{number}: ./run {shlex.join(args)}")
                print("  the document shows:\n" + "".join(f"    {l}\n" for l in expected), end="")
                print("  it prints:\n" + "".join(f"    {l}\n" for l in shown), end="")
    print(f"{count} examples, {failures} failed")
    return 1 if failures or count == 0 else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2:]))

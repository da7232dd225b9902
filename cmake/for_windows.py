#!/usr/bin/env python3
"""The Windows archive's copy of a document of the sources: the same text, as
a Windows user of the archive reads it.

  for_windows.py [--readme README] SOURCE OUTPUT

In the sources' copy two kinds of block are marked, each by lines of their
own:

  <!-- sources only -->          a passage for readers of the sources (the
  ...                            repository, its tests, Linux), left out
  <!-- end -->                   of the Windows copy

  <!-- in the archive:           a passage for Windows users, hidden in the
  ...                            sources' copy as a comment and shown in
  -->                            the Windows copy

A line of its own that reads

  <!-- README.md's routine table -->

is replaced by the routine table of README (the sources' README.md), so
that the table is written once.

Everywhere else the examples become what a Windows user types: a `./run`
command (`$ ./run ARG...`) is `hostcall` at a command prompt in the archive's
folder (`C:\\rutinas> hostcall ARG...`), and `./run` in the text is
`hostcall`; the interface header, linked in the sources
(`[`rutinas.h`](../bridge/rutinas.h)`), is `rutinas.h`, beside the DLL."""
import re
import sys

SOURCES_ONLY, END = "<!-- sources only -->", "<!-- end -->"
IN_THE_ARCHIVE, CLOSE = "<!-- in the archive:", "-->"
ROUTINE_TABLE = "<!-- README.md's routine table -->"
PROMPT = "C:\\rutinas> "


def routine_table(readme):
    """The lines of README's routine table: its heading row, its rule and a
    row per routine."""
    lines = readme.splitlines(keepends=True)
    start = next((i for i, l in enumerate(lines) if l.startswith("| Routine |")), None)
    if start is None:
        raise SystemExit("for_windows.py: the README has no table whose first column is Routine")
    end = start
    while end < len(lines) and lines[end].startswith("|"):
        end += 1
    return lines[start:end]


def for_windows(text, readme=None):
    out, block = [], None
    for line in text.splitlines(keepends=True):
        bare = line.strip()
        if block is None and bare == ROUTINE_TABLE:
            if readme is None:
                raise SystemExit("for_windows.py: the routine table is asked for: give --readme")
            out.extend(routine_table(readme))
        elif block is None and bare in (SOURCES_ONLY, IN_THE_ARCHIVE):
            block = bare
        elif block == SOURCES_ONLY and bare == END:
            block = None
        elif block == IN_THE_ARCHIVE and bare == CLOSE:
            block = None
        elif block == SOURCES_ONLY:
            pass
        else:
            out.append(line if block else everywhere(line))
    if block is not None:
        raise SystemExit(f"for_windows.py: a block opened by {block} is not closed")
    return "".join(out)


def everywhere(line):
    line = re.sub(r"^\$ \./run ", lambda _: PROMPT + "hostcall ", line)
    line = line.replace("usage: ./run [--win32] ", "usage: hostcall ")
    line = re.sub(r"\[`rutinas\.h`\]\(\.\./bridge/rutinas\.h\)", "`rutinas.h`", line)
    return line.replace("`./run", "`hostcall").replace("-with-run)", "-with-hostcall)")


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


if __name__ == "__main__":
    args = sys.argv[1:]
    readme = None
    if args[:1] == ["--readme"]:
        readme, args = read(args[1]), args[2:]
    source, output = args
    text = for_windows(read(source), readme)
    with open(output, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)

#!/usr/bin/env python3
"""The Windows archive's copy of a document of the sources: the same text, as
a Windows user of the archive reads it.

  for_windows.py SOURCE OUTPUT

In the sources' copy two kinds of block are marked, each by lines of their
own:

  <!-- sources only -->          a passage for readers of the sources (the
  ...                            repository, its tests, Linux), left out
  <!-- end -->                   of the Windows copy

  <!-- in the archive:           a passage for Windows users, hidden in the
  ...                            sources' copy as a comment and shown in
  -->                            the Windows copy

Everywhere else the examples become what a Windows user types: a `./run`
command (`$ ./run ARG...`) is `hostcall` at a command prompt in the archive's
folder (`C:\\rutinas> hostcall ARG...`), and `./run` in the text is
`hostcall`; the interface header is `rutinas.h`, beside the DLL."""
import re
import sys

SOURCES_ONLY, END = "<!-- sources only -->", "<!-- end -->"
IN_THE_ARCHIVE, CLOSE = "<!-- in the archive:", "-->"
PROMPT = "C:\\rutinas> "


def for_windows(text):
    out, block = [], None
    for line in text.splitlines(keepends=True):
        bare = line.strip()
        if block is None and bare in (SOURCES_ONLY, IN_THE_ARCHIVE):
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
    line = line.replace("`./run", "`hostcall").replace("-with-run)", "-with-hostcall)")
    return line.replace("`bridge/rutinas.h`", "`rutinas.h`")


if __name__ == "__main__":
    source, output = sys.argv[1:3]
    with open(source, encoding="utf-8") as f:
        text = for_windows(f.read())
    with open(output, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)

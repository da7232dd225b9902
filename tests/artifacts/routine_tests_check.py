#!/usr/bin/env python3
"""Every routine of the library's table has tests of its own, beside those
that tests/filas.h's rows give it.

  routine_tests_check.py HOSTCALL SOURCE_DIR

HOSTCALL is the command, split as a shell would; its --list prints the rows
of RM_EntryPoints.  A routine's own tests:

- in tests/routines/: a test_*.cpp that calls it by name ("RMDLL..."), what
  it stores beside the routines of its kind; test_refhost.cpp, which tests
  the reference host through routines, does not count;
- for a routine of calendar/ (RM_ROUTINE(name) in a calendar/*.cpp): a
  test_*.cpp of tests/inner/ that calls its core operation, the routine's
  name without RMDLL.

The build joins every test_*.cpp of those folders to its program, so a file
found here runs.  Each routine that lacks one is a line naming it and the
folder."""
import re
import shlex
import sys
from pathlib import Path

from documents_check import table_rows


def main(hostcall, source):
    routines = table_rows(hostcall)
    if not routines:
        print("hostcall --list printed no row")
        return 1
    read = lambda p: p.read_text(encoding="utf-8", errors="replace")
    routine_tests = "".join(read(p) for p in sorted((source / "tests/routines").glob("test_*.cpp"))
                            if p.name != "test_refhost.cpp")
    inner_tests = "".join(read(p) for p in sorted((source / "tests/inner").glob("test_*.cpp")))
    calendar = {m for p in (source / "calendar").glob("*.cpp")
                for m in re.findall(r"^RM_ROUTINE\((\w+)\)", read(p), re.MULTILINE)}
    problems = []
    for name in routines:
        if f'"{name}"' not in routine_tests:
            problems.append(f"{name}: no test in tests/routines/ calls it by name; what it stores goes in a "
                            f"test_*.cpp there, beside the routines of its kind")
        core = name.removeprefix("RMDLL")
        if name in calendar and not re.search(rf"\b{re.escape(core)}\s*\(", inner_tests):
            problems.append(f"{name}: no test in tests/inner/ calls its core operation {core}(); it goes in "
                            f"a test_*.cpp there")
    for line in problems:
        print(line)
    print(f"{len(routines)} routines in the library's table; {len(problems)} without tests of their own")
    return 1 if problems else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.exit(main(shlex.split(sys.argv[1]), Path(sys.argv[2])))

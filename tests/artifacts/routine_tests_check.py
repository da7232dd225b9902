#!/usr/bin/env python3
"""Every routine of the library's table has tests of its own in
tests/routines/, beside the frame's over every row of tests/filas.h.

  routine_tests_check.py HOSTCALL RUTINAS_TESTS

HOSTCALL and RUTINAS_TESTS are commands, split as a shell would; hostcall's
--list prints the rows of RM_EntryPoints.  The routine-level suite is run
whole with RUTINAS_PRUEBAS naming a file, in which each test that asks
rutina() (tests/routines/biblioteca.h) for a routine writes the routine's
name and its own: those are the routine's own tests.  The tests that take
every row, or a routine to try something else, ask rutina_de_fila(), which
writes nothing.  Each routine that no test asked for is a line naming it."""
import os
import shlex
import subprocess
import sys
import tempfile

from documents_check import table_rows


def own_tests(tests):
    """{routine: {test, ...}} from one run of the suite."""
    with tempfile.TemporaryDirectory() as scratch:
        record = os.path.join(scratch, "pruebas")
        # The suite's own failures are the test unit's to report.
        subprocess.run([*tests, "--gtest_brief=1"], env={**os.environ, "RUTINAS_PRUEBAS": record},
                       cwd=scratch, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not os.path.exists(record):
            return {}
        found = {}
        with open(record, encoding="utf-8") as f:
            for line in f:
                routine, _, test = line.rstrip("\n").partition("\t")
                found.setdefault(routine, set()).add(test)
        return found


def main(hostcall, tests):
    routines = table_rows(hostcall)
    if not routines:
        print("hostcall --list printed no row")
        return 1
    found = own_tests(tests)
    if not found:
        print(f"{shlex.join(tests)} wrote no test's routine: rutina() no longer writes RUTINAS_PRUEBAS")
        return 1
    problems = [f"{name}: no test in tests/routines/ asks rutina() for it; what it stores goes in a "
                f"test_*.cpp there, beside the routines of its kind" for name in routines if name not in found]
    for line in problems:
        print(line)
    print(f"{len(routines)} routines in the library's table; {len(problems)} without tests of their own")
    return 1 if problems else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.exit(main(shlex.split(sys.argv[1]), shlex.split(sys.argv[2])))

#!/usr/bin/env python3
"""wine32vm/names.py shows a folder as hostcall shows a text: every case of
quoted_cases.txt, which hostcall_cases.sh holds host/texto.cpp's quoted()
to, is names.py's shown() too.

  names_check.py"""
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
CASES = os.path.join(HERE, "quoted_cases.txt")
sys.path.insert(0, os.path.join(HERE, "..", "..", "wine32vm"))
import names  # noqa: E402  (found through the path above)


def cases():
    """(line number, input bytes, shown) of each case."""
    with open(CASES, "rb") as f:
        for number, line in enumerate(f.read().split(b"\n"), 1):
            if not line or line.startswith(b"#"):
                continue
            written, _, shown = line.partition(b"|")
            raw = re.sub(rb"\\x([0-9a-fA-F]{2})", lambda m: bytes([int(m[1], 16)]), written)
            yield number, raw, shown.decode("utf-8")


def main():
    failures = passed = 0
    for number, raw, shown in cases():
        got = names.shown(raw)
        if got == shown:
            passed += 1
        else:
            print(f"FAIL {os.path.basename(CASES)}:{number}: names.shown({raw!r}) is {got}, not {shown}")
            failures += 1
    if not passed + failures:
        sys.exit(f"names_check: no case in {CASES}")
    print(f"{passed} passed, {failures} failed")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""The flags table of docs/routines.md gives the bits that rutinas.h names,
each under its name in lower case, and no other: a line for each difference.

  flags_check.py RUTINAS_H ROUTINES_MD"""
import re
import sys

BIT = re.compile(r"^#define RM_FLAG_(\w+) (0x[0-9A-Fa-f]+)u?\b", re.M)
ROW = re.compile(r"^\| (0x[0-9A-Fa-f]+) \| `(\w+)` \|")


def table_rows(text):
    """The rows of the first table after the heading "### The flags"."""
    after = text.split("\n### The flags\n", 1)
    if len(after) < 2:
        return None
    rows, started = {}, False
    for line in after[1].splitlines():
        if line.startswith("|"):
            started = True
            m = ROW.match(line)
            if m:
                rows[m.group(2)] = int(m.group(1), 16)
        elif started:
            break
    return rows


def main(header, document):
    with open(header, encoding="utf-8") as f:
        bits = {name.lower(): int(value, 16) for name, value in BIT.findall(f.read())}
    with open(document, encoding="utf-8") as f:
        rows = table_rows(f.read())
    if not bits:
        return f"flags_check: no RM_FLAG_ bits in {header}"
    if rows is None:
        return f"flags_check: no section \"The flags\" in {document}"
    faults = []
    for name, value in bits.items():
        if name not in rows:
            faults.append(f"{document}: the flags table has no row for `{name}` (RM_FLAG_{name.upper()}, {value:#x})")
        elif rows[name] != value:
            faults.append(f"{document}: the flags table gives `{name}` as {rows[name]:#x}; rutinas.h has {value:#x}")
    for name, value in rows.items():
        if name not in bits:
            faults.append(f"{document}: the flags table's `{name}` ({value:#x}) is no RM_FLAG_ bit of {header}")
    print("\n".join(faults) or f"{len(bits)} flag bits, each with its row")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:3]))

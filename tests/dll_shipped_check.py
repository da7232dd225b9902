#!/usr/bin/env python3
"""The DLL the suite ran is the one the release archive ships: its SHA-256 is
the one that the archive's SHA256SUMS gives for rutinas.dll.

  dll_shipped_check.py DLL ARCHIVE"""
import hashlib
import pathlib
import sys
import zipfile


def main(dll, archive):
    with zipfile.ZipFile(archive) as z:
        sums = next(n for n in z.namelist() if n.endswith("/SHA256SUMS"))
        lines = z.read(sums).decode("ascii").splitlines()
    listed = {name: digest for digest, name in (line.split("  ", 1) for line in lines)}
    tested = hashlib.sha256(pathlib.Path(dll).read_bytes()).hexdigest()
    shipped = listed.get("rutinas.dll")
    print(f"tested  {tested}  {dll}\nshipped {shipped}  {archive}")
    return 0 if tested == shipped else 1


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:3]))

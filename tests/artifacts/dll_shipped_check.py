#!/usr/bin/env python3
"""The DLL the suite ran is the one the release archive ships: the archive's
rutinas.dll holds the same bytes, and its SHA256SUMS gives their SHA-256.

  dll_shipped_check.py DLL ARCHIVE"""
import hashlib
import pathlib
import sys
import zipfile


def main(dll, archive):
    tested_bytes = pathlib.Path(dll).read_bytes()
    with zipfile.ZipFile(archive) as z:
        names = z.namelist()
        shipped_bytes = z.read(next(n for n in names if n.endswith("/rutinas.dll")))
        lines = z.read(next(n for n in names if n.endswith("/SHA256SUMS"))).decode("ascii").splitlines()
    listed = {name: digest for digest, name in (line.split("  ", 1) for line in lines)}
    tested = hashlib.sha256(tested_bytes).hexdigest()
    shipped = hashlib.sha256(shipped_bytes).hexdigest()
    summed = listed.get("rutinas.dll")
    print(f"tested   {tested}  {dll}\nshipped  {shipped}  {archive}\nSHA256SUMS {summed}")
    return 0 if tested_bytes == shipped_bytes and tested == summed else 1


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:3]))

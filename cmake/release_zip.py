#!/usr/bin/env python3
"""Writes the release archive from the files installed for it, the same bytes
whoever makes it, wherever and whenever: every entry under one folder named
like the archive, in byte order of its name, dated at one time, with one mode
and no owner; stored, not compressed, so that no compressor's version can
change a byte.

  release_zip.py STAGED_DIR ARCHIVE EPOCH

EPOCH, in seconds since 1970, dates every entry (UTC)."""
import pathlib
import sys
import time
import zipfile


def main(staged, archive, epoch):
    staged, archive = pathlib.Path(staged), pathlib.Path(archive)
    folder = archive.name.removesuffix(".zip")
    # The oldest time a zip entry can carry is 1980.
    date_time = time.gmtime(max(int(epoch), 315532800))[:6]
    files = sorted((p for p in staged.rglob("*") if p.is_file()), key=lambda p: p.relative_to(staged).as_posix().encode())
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_STORED) as z:
        for path in files:
            entry = zipfile.ZipInfo(f"{folder}/{path.relative_to(staged).as_posix()}", date_time)
            entry.create_system = 3  # Unix, whose mode the next line gives
            entry.external_attr = 0o100644 << 16
            z.writestr(entry, path.read_bytes())


if __name__ == "__main__":
    main(*sys.argv[1:4])

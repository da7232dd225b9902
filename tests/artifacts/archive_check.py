#!/usr/bin/env python3
"""What a Windows user finds in the release archive.

  archive_check.py ARCHIVE DLL SOURCE_DIR"""
import hashlib
import os
import pathlib
import re
import struct
import subprocess
import sys
import time
import unittest
import zipfile

import pefile

ARCHIVE = DLL = SOURCE = None
# Beside the DLL and hostcall.exe, by their names in the archive: what it
# is, how to call it, what changed, under which terms and the interface for
# host implementers; each from its file in the sources, with Windows line
# endings.
DOCUMENTS = {
    "README.md": "docs/archive-README.md",  # these two as cmake/for_windows.py writes them
    "routines.md": "docs/routines.md",
    "CHANGELOG.md": "CHANGELOG.md",
    "LICENSE": "LICENSE",
    "rutinas.h": "bridge/rutinas.h",
}
PROGRAMS = ["rutinas.dll", "hostcall.exe"]
# Words of the developers' tools, which a Windows user has no use for.
NOT_FOR_WINDOWS = ["linux", "qemu", "wine", "sha256sum", "./run", "./check", "cmake",
                   "apt-get", "debian", "mingw", "wine32vm", "ctest"]


def entry_table_names(dll):
    """The names in the rows of the DLL's own RM_EntryPoints, up to its end row."""
    pe = pefile.PE(dll)
    base = pe.OPTIONAL_HEADER.ImageBase
    table = next(s.address for s in pe.DIRECTORY_ENTRY_EXPORT.symbols if s.name == b"RM_EntryPoints")
    names = []
    while True:
        name, _, _ = struct.unpack("<3I", pe.get_data(table + 12 * len(names), 12))
        if name == 0:
            return names
        names.append(pe.get_string_at_rva(name - base).decode("ascii"))


def commit_time(source):
    """When SOURCE_DATE_EPOCH does not say, the time of the sources' commit."""
    if os.environ.get("SOURCE_DATE_EPOCH"):
        return int(os.environ["SOURCE_DATE_EPOCH"])
    run = subprocess.run(["git", "-C", source, "log", "-1", "--format=%ct"], capture_output=True, text=True, check=True)
    return int(run.stdout)


class ReleaseArchive(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with zipfile.ZipFile(ARCHIVE) as z:
            cls.entries = z.infolist()
            cls.files = {i.filename: z.read(i) for i in cls.entries}
        # One folder named like the archive holds everything.
        cls.top = pathlib.Path(ARCHIVE).stem + "/"

    def member(self, name):
        return self.files[self.top + name]

    def test_holds_the_programs_their_documents_and_checksums_and_nothing_else(self):
        wanted = {self.top + n for n in [*PROGRAMS, "SHA256SUMS", *DOCUMENTS]}
        self.assertEqual(set(self.files), wanted)

    def test_programs_and_documents_are_the_built_and_written_ones(self):
        built = pathlib.Path(DLL).parent
        for name in PROGRAMS:
            self.assertEqual(self.member(name), (built / name).read_bytes(), name)
        for name, source in DOCUMENTS.items():
            written = (pathlib.Path(SOURCE) / source).read_text(encoding="utf-8")
            if name in ("README.md", "routines.md"):
                readme = (pathlib.Path(SOURCE) / "README.md").read_text(encoding="utf-8")
                written = for_windows.for_windows(written, readme)
            self.assertEqual(self.member(name), written.replace("\n", "\r\n").encode("utf-8"), name)

    def test_routines_md_speaks_to_windows_users(self):
        routines = self.member("routines.md").decode("utf-8")
        # Windows' terms: no Linux, and no path a Windows user would not type.
        named = [w for w in ["./run", "repository", "test suite", "bridge/", "<!--", "$ ", "Linux", "glibc",
                             "/nonexistent", "/tmp/"] if w in routines]
        self.assertEqual(named, [])
        self.assertIn("C:\\rutinas> hostcall RMDLLdia_sem", routines)
        self.assertIn("`rutinas.h`", routines)

    def test_every_text_file_has_windows_line_endings(self):
        for name in [*DOCUMENTS, "SHA256SUMS"]:
            text = self.member(name)
            self.assertTrue(text.endswith(b"\r\n"), name)
            self.assertEqual(text.count(b"\n"), text.count(b"\r\n"), f"{name}: a line ends in LF alone")

    def test_checksums_cover_every_other_file_and_match(self):
        lines = self.member("SHA256SUMS").decode("ascii").splitlines()  # CR LF or LF
        sums = {}
        for line in lines:
            digest, sep, name = line.partition("  ")  # the format of sha256sum
            self.assertEqual((len(digest), sep), (64, "  "), line)
            sums[name] = digest
        self.assertEqual(len(sums), len(lines), "a file listed twice")
        self.assertEqual(set(sums), {n[len(self.top):] for n in self.files} - {"SHA256SUMS"})
        for name, digest in sums.items():
            self.assertEqual(hashlib.sha256(self.member(name)).hexdigest(), digest, name)

    def test_entries_carry_nothing_of_the_machine_that_made_them(self):
        # Dated at the commit (ZIP keeps even seconds), one mode, no owner
        # or other extra field, in byte order of their names.
        dated = time.gmtime(commit_time(SOURCE))[:6]
        dated = dated[:5] + (dated[5] // 2 * 2,)
        for entry in self.entries:
            self.assertEqual(entry.date_time, dated, entry.filename)
            self.assertEqual((entry.create_system, entry.external_attr >> 16), (3, 0o100644), entry.filename)
            self.assertEqual(entry.extra, b"", entry.filename)
            self.assertEqual(entry.compress_type, zipfile.ZIP_STORED, entry.filename)
        names = [e.filename for e in self.entries]
        self.assertEqual(names, sorted(names, key=str.encode))

    def test_readme_lists_every_routine_of_the_entry_table_once(self):
        readme = self.member("README.md").decode("utf-8")
        listed = re.findall(r"^\| `(RMDLL\w+)` \|", readme, re.MULTILINE)
        names = entry_table_names(DLL)
        self.assertTrue(names, "RM_EntryPoints has no row")
        self.assertEqual(sorted(listed), sorted(names))

    def test_readme_names_no_developers_tool(self):
        readme = self.member("README.md").decode("utf-8").lower()
        named = [w for w in NOT_FOR_WINDOWS if re.search(rf"(?<![\w/]){re.escape(w)}(?!\w)", readme)]
        self.assertEqual(named, [])
        self.assertIn("certutil -hashfile rutinas.dll sha256", readme)


if __name__ == "__main__":
    ARCHIVE, DLL, SOURCE = sys.argv[1:4]
    sys.path.insert(0, str(pathlib.Path(SOURCE) / "cmake"))
    import for_windows
    del sys.argv[1:4]
    unittest.main(verbosity=2)

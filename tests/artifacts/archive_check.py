#!/usr/bin/env python3
"""What a Windows user finds in the release archive."""
import hashlib
import pathlib
import sys
import unittest
import zipfile

ARCHIVE = DLL = SOURCE = None
# Beside the DLL: what it is, how to call it and under which terms.
DOCUMENTS = ["README.md", "LICENSE", "docs/routines.md"]


class ReleaseArchive(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with zipfile.ZipFile(ARCHIVE) as z:
            cls.files = {i.filename: z.read(i) for i in z.infolist() if not i.is_dir()}
        # One folder named like the archive holds everything.
        cls.top = pathlib.Path(ARCHIVE).stem + "/"

    def member(self, name):
        return self.files[self.top + name]

    def test_holds_the_dll_its_documents_and_checksums_and_nothing_else(self):
        wanted = {self.top + n for n in ["rutinas.dll", "SHA256SUMS"] + DOCUMENTS}
        self.assertEqual(set(self.files), wanted)

    def test_dll_and_documents_are_the_built_and_written_ones(self):
        self.assertEqual(self.member("rutinas.dll"), pathlib.Path(DLL).read_bytes())
        for name in DOCUMENTS:
            self.assertEqual(self.member(name), (pathlib.Path(SOURCE) / name).read_bytes(), name)

    def test_checksums_cover_every_other_file_and_match(self):
        lines = self.member("SHA256SUMS").decode("ascii").splitlines()
        sums = {}
        for line in lines:
            digest, sep, name = line.partition("  ")  # the format of sha256sum
            self.assertEqual((len(digest), sep), (64, "  "), line)
            sums[name] = digest
        self.assertEqual(len(sums), len(lines), "a file listed twice")
        self.assertEqual(set(sums), {n[len(self.top):] for n in self.files} - {"SHA256SUMS"})
        for name, digest in sums.items():
            self.assertEqual(hashlib.sha256(self.member(name)).hexdigest(), digest, name)


if __name__ == "__main__":
    ARCHIVE, DLL, SOURCE = sys.argv[1:4]
    del sys.argv[1:4]
    unittest.main(verbosity=2)

#!/usr/bin/env python3
"""What a 32-bit Windows host will find in rutinas.dll, read with pefile."""
import struct
import sys
import unittest

import pefile

# RM_EntryPoints, row by row.
ROWS = [
    "RMDLLrand", "RMDLL_getcwd", "RMDLL_mkdir", "RMDLL_chdir", "RMDLL_rmdir",
    "RMDLLfecha_val", "RMDLLdia_mas", "RMDLLdia_menos", "RMDLLdif_dias", "RMDLLdia_sem",
]
# The export directory, in byte order.
EXPORTS = [
    "RMDLL_chdir", "RMDLL_getcwd", "RMDLL_mkdir", "RMDLL_rmdir", "RMDLLdia_mas",
    "RMDLLdia_menos", "RMDLLdia_sem", "RMDLLdif_dias", "RMDLLfecha_val", "RMDLLrand",
    "RM_EntryPoints",
]
ALLOWED_IMPORTS = {"kernel32.dll", "msvcrt.dll"}

DLL_PATH = None
VERSION = None  # the project version, MAJOR.MINOR.PATCH


class ProductDll(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pe = pefile.PE(DLL_PATH)
        cls.base = cls.pe.OPTIONAL_HEADER.ImageBase
        cls.exports = {s.name.decode(): s for s in cls.pe.DIRECTORY_ENTRY_EXPORT.symbols}
        cls.relocated = {
            entry.rva
            for block in getattr(cls.pe, "DIRECTORY_ENTRY_BASERELOC", [])
            for entry in block.entries
            if entry.type == pefile.RELOCATION_TYPE["IMAGE_REL_BASED_HIGHLOW"]
        }

    def word(self, rva):
        return struct.unpack("<I", self.pe.get_data(rva, 4))[0]

    def text_at(self, va):
        return self.pe.get_string_at_rva(va - self.base).decode("ascii")

    def test_machine_is_i386_and_file_is_a_dll(self):
        self.assertEqual(self.pe.FILE_HEADER.Machine, pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"])
        self.assertTrue(self.pe.FILE_HEADER.Characteristics & pefile.IMAGE_CHARACTERISTICS["IMAGE_FILE_DLL"])
        self.assertEqual(self.pe.OPTIONAL_HEADER.Magic, 0x10B, "PE32, not PE32+")

    def test_exports_in_byte_order_with_ordinals_from_one(self):
        self.assertEqual(EXPORTS, sorted(EXPORTS, key=str.encode), "a loader searches the names by bytes")
        symbols = self.pe.DIRECTORY_ENTRY_EXPORT.symbols
        self.assertEqual([s.name.decode() for s in symbols], EXPORTS)
        self.assertEqual([s.ordinal for s in symbols], list(range(1, len(EXPORTS) + 1)))
        self.assertEqual(self.pe.DIRECTORY_ENTRY_EXPORT.struct.Base, 1)
        self.assertTrue(all(s.forwarder is None for s in symbols))

    def test_entry_table_lies_in_read_only_data(self):
        rva = self.exports["RM_EntryPoints"].address
        section = self.pe.get_section_by_rva(rva)
        flags = section.Characteristics
        chars = pefile.SECTION_CHARACTERISTICS
        self.assertTrue(flags & chars["IMAGE_SCN_MEM_READ"], section.Name)
        self.assertFalse(flags & chars["IMAGE_SCN_MEM_WRITE"], section.Name)
        self.assertFalse(flags & chars["IMAGE_SCN_MEM_EXECUTE"], section.Name)
        self.assertGreaterEqual(section.VirtualAddress + section.Misc_VirtualSize, rva + 12 * (len(ROWS) + 1))

    def test_every_row_is_relocated_and_points_at_its_export_and_name(self):
        table = self.exports["RM_EntryPoints"].address
        for i, name in enumerate(ROWS):
            row = table + 12 * i
            for k in range(3):
                self.assertIn(row + 4 * k, self.relocated, f"row {i} word {k} has no base relocation")
            self.assertEqual(self.text_at(self.word(row)), name, f"row {i} name")
            self.assertEqual(self.word(row + 4), self.base + self.exports[name].address, f"row {i} routine")
            self.assertEqual(self.text_at(self.word(row + 8)), name, f"row {i} name2")
            routine_section = self.pe.get_section_by_rva(self.exports[name].address)
            self.assertTrue(routine_section.Characteristics & pefile.SECTION_CHARACTERISTICS["IMAGE_SCN_MEM_EXECUTE"])
        end = table + 12 * len(ROWS)
        self.assertEqual([self.word(end + 4 * k) for k in range(3)], [0, 0, 0], "end row")

    def test_imports_only_kernel32_and_msvcrt(self):
        imported = {e.dll.decode().lower() for e in self.pe.DIRECTORY_ENTRY_IMPORT}
        self.assertLessEqual(imported, ALLOWED_IMPORTS)
        self.assertIn("msvcrt.dll", imported)

    def test_version_resource_carries_the_project_version(self):
        parts = [int(p) for p in VERSION.split(".")]
        self.assertEqual(len(parts), 3, VERSION)
        fixed = self.pe.VS_FIXEDFILEINFO[0]
        for ms, ls in ((fixed.FileVersionMS, fixed.FileVersionLS), (fixed.ProductVersionMS, fixed.ProductVersionLS)):
            self.assertEqual([ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF], parts + [0])
        self.assertEqual(fixed.FileType, 2, "VFT_DLL")
        strings = {
            k.decode(): v.decode()
            for info in self.pe.FileInfo[0] if info.Key == b"StringFileInfo"
            for table in info.StringTable
            for k, v in table.entries.items()
        }
        self.assertEqual(strings.get("FileVersion"), VERSION)
        self.assertEqual(strings.get("ProductVersion"), VERSION)
        self.assertEqual(strings.get("OriginalFilename"), "rutinas.dll")
        self.assertEqual(strings.get("ProductName"), "rutinas")
        for key in ("FileDescription", "CompanyName", "LegalCopyright"):
            self.assertTrue(strings.get(key), key)

    def test_header_carries_no_link_time(self):
        self.assertEqual(self.pe.FILE_HEADER.TimeDateStamp, 0)


if __name__ == "__main__":
    DLL_PATH, VERSION = sys.argv.pop(1), sys.argv.pop(1)
    unittest.main(verbosity=2)

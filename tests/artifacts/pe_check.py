#!/usr/bin/env python3
"""What a 32-bit Windows host will find in rutinas.dll, read with pefile.

  pe_check.py DLL VERSION DEVELOPERS_MD"""
import re
import struct
import subprocess
import sys
import unittest

import pefile

# The names of RM_EntryPoints are the DLL's own, read from its table up to
# the end row: that they are the routines of tests/filas.h, in its order, is
# held by the routine-level suite's EntryTable, which runs on this very DLL
# under 32-bit Wine (win32-wine).
# Every function imported, per DLL, as the rows of rutinas.dll in the table
# of imports of docs/developers.md give them: the routines' own calls, with
# no C runtime start-up linked in, and kernel32's conversion of the working
# directory's name from UTF-16 to the file calls' code page and back.  Each
# is in Windows XP's msvcrt.dll and kernel32.dll, so that XP is the oldest
# Windows the DLL runs on.
IMPORTS = None  # {"msvcrt.dll": {"_chdir", ...}, ...}
IMPORT_ROW = re.compile(r"^\| `rutinas\.dll` \| `([\w.]+)` \| (.*) \|$", re.M)
DOCUMENT = None  # the document that holds the table
OLDEST_WINDOWS = "Windows XP"
SUBSYSTEM_OF_OLDEST_WINDOWS = (5, 1)  # a loader refuses an image asking for a later one
# The header flags that a Windows binary analyser checks, and what each says.
HARDENING = {
    "IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE": "may load at any base (ASLR)",
    "IMAGE_DLLCHARACTERISTICS_NX_COMPAT": "runs with data execution prevention",
    "IMAGE_DLLCHARACTERISTICS_NO_SEH": "registers no exception handler",
}
# What runs at load: the entry point's code, disassembled by the toolchain's
# objdump, to its first return.
OBJDUMP = "i686-w64-mingw32-objdump"
# An instruction that leaves the entry point's straight line: a C runtime
# start-up calls the runtime's set-up, then DllMain.
LEAVES = re.compile(r"^(call|jmp|j[a-z]+|loop\w*|int\d?|into|syscall|sysenter|lcall|ljmp)$")
# The constructor and destructor lists that ld writes into .text, -1 and 0
# each when they are empty.
EMPTY_CTOR_DTOR_LISTS = bytes.fromhex("ffffffff" "00000000" "ffffffff" "00000000")

DLL_PATH = None
VERSION = None  # the project version, MAJOR.MINOR.PATCH


class ProductDll(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pe = pefile.PE(DLL_PATH)
        cls.base = cls.pe.OPTIONAL_HEADER.ImageBase
        cls.exports = {s.name.decode(): s for s in cls.pe.DIRECTORY_ENTRY_EXPORT.symbols}
        cls.rows = cls.table_names()
        cls.relocated = {
            entry.rva
            for block in getattr(cls.pe, "DIRECTORY_ENTRY_BASERELOC", [])
            for entry in block.entries
            if entry.type == pefile.RELOCATION_TYPE["IMAGE_REL_BASED_HIGHLOW"]
        }

    @classmethod
    def word(cls, rva):
        return struct.unpack("<I", cls.pe.get_data(rva, 4))[0]

    @classmethod
    def text_at(cls, va):
        return cls.pe.get_string_at_rva(va - cls.base).decode("ascii")

    @classmethod
    def table_names(cls):
        """The name of each row of RM_EntryPoints, up to the first whose name
        is null, as a host walks it."""
        table, names = cls.exports["RM_EntryPoints"].address, []
        while name := cls.word(table + 12 * len(names)):
            names.append(cls.text_at(name))
        return names

    def test_entry_table_has_rows(self):
        self.assertTrue(self.rows, "RM_EntryPoints begins with its end row")

    def test_machine_is_i386_and_file_is_a_dll(self):
        self.assertEqual(self.pe.FILE_HEADER.Machine, pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"])
        self.assertTrue(self.pe.FILE_HEADER.Characteristics & pefile.IMAGE_CHARACTERISTICS["IMAGE_FILE_DLL"])
        self.assertEqual(self.pe.OPTIONAL_HEADER.Magic, 0x10B, "PE32, not PE32+")

    def test_exports_in_byte_order_with_ordinals_from_one(self):
        symbols = self.pe.DIRECTORY_ENTRY_EXPORT.symbols
        exports = sorted(self.rows + ["RM_EntryPoints"], key=str.encode)
        self.assertEqual([s.name.decode() for s in symbols], exports, "the table's names and RM_EntryPoints")
        self.assertEqual([s.ordinal for s in symbols], list(range(1, len(exports) + 1)))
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
        self.assertGreaterEqual(section.VirtualAddress + section.Misc_VirtualSize, rva + 12 * (len(self.rows) + 1))

    def test_every_row_is_relocated_and_points_at_its_export_and_name(self):
        table = self.exports["RM_EntryPoints"].address
        for i, name in enumerate(self.rows):
            row = table + 12 * i
            for k in range(3):
                self.assertIn(row + 4 * k, self.relocated, f"row {i} word {k} has no base relocation")
            self.assertIn(name, self.exports, f"row {i}: {name} is no export")
            self.assertEqual(self.word(row + 4), self.base + self.exports[name].address, f"row {i} routine")
            self.assertEqual(self.text_at(self.word(row + 8)), name, f"row {i} name2")
            routine_section = self.pe.get_section_by_rva(self.exports[name].address)
            self.assertTrue(routine_section.Characteristics & pefile.SECTION_CHARACTERISTICS["IMAGE_SCN_MEM_EXECUTE"])
        end = table + 12 * len(self.rows)
        self.assertEqual([self.word(end + 4 * k) for k in range(3)], [0, 0, 0], "end row")

    def test_imports_only_msvcrt_and_kernel32(self):
        imported = {e.dll.decode().lower() for e in self.pe.DIRECTORY_ENTRY_IMPORT}
        self.assertEqual(imported, set(IMPORTS), "the DLLs imported from")

    def test_imports_exactly_the_functions_the_oldest_windows_has(self):
        imported = {
            e.dll.decode().lower(): {i.name.decode() if i.name else f"#{i.ordinal}" for i in e.imports}
            for e in self.pe.DIRECTORY_ENTRY_IMPORT
        }
        problems = [
            f"new import {dll}!{name}: it may move the oldest Windows supported "
            f"({OLDEST_WINDOWS}); list it in the table of imports of {DOCUMENT} once "
            f"{OLDEST_WINDOWS}'s {dll} is known to have it"
            for dll, names in sorted(imported.items())
            for name in sorted(names - IMPORTS.get(dll, set()))
        ] + [
            f"{dll}!{name} is no longer imported: drop it from the table of imports of {DOCUMENT}"
            for dll, names in sorted(IMPORTS.items())
            for name in sorted(names - imported.get(dll, set()))
        ]
        if problems:
            self.fail("\n".join(problems))

    def test_the_oldest_windows_accepts_the_header(self):
        oh = self.pe.OPTIONAL_HEADER
        asked = (oh.MajorSubsystemVersion, oh.MinorSubsystemVersion)
        self.assertLessEqual(asked, SUBSYSTEM_OF_OLDEST_WINDOWS,
                             f"subsystem version {asked}: {OLDEST_WINDOWS} would refuse to load it")

    def test_header_carries_the_hardening_flags(self):
        flags = self.pe.OPTIONAL_HEADER.DllCharacteristics
        for name, meaning in HARDENING.items():
            self.assertTrue(flags & pefile.DLL_CHARACTERISTICS[name],
                            f"DllCharacteristics {flags:#x} lacks {name}: the DLL {meaning}")

    def test_no_tls_directory(self):
        tls = self.pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_TLS"]]
        self.assertEqual((tls.VirtualAddress, tls.Size), (0, 0),
                         "a TLS directory: thread-local data or a C runtime start-up in the DLL; "
                         f"{OLDEST_WINDOWS} allocates no TLS and runs no TLS callback for a DLL "
                         "loaded at run time")

    def test_entry_point_is_dllmain_alone(self):
        """At load and unload the entry point is DllMain's own code, however
        the compiler writes it: it calls nothing and jumps nowhere (so no C
        runtime start-up runs), returns TRUE (so every load succeeds) and
        removes its three parameters, as stdcall does."""
        entry = self.pe.OPTIONAL_HEADER.AddressOfEntryPoint
        self.assertNotEqual(entry, 0, "no entry point")
        eax, lines = Eax(), []
        for mnemonic, operands, line in entry_code(DLL_PATH, self.base + entry):
            lines.append(line)
            shown = "\n".join(lines)
            self.assertIsNone(LEAVES.match(mnemonic),
                              f"the entry point leaves its code (a C runtime start-up may be linked in):\n{shown}")
            if mnemonic.startswith("ret"):
                self.assertEqual(operands, "$0xc", f"the entry point does not remove its 12 bytes of parameters:\n{shown}")
                said = "what cannot be told" if eax.value is None else eax.value
                self.assertTrue(eax.value, f"the entry point returns {said}, not TRUE: the DLL would not load\n{shown}")
                return
            eax.step(mnemonic, operands)
        self.fail(f"no return in the entry point's first instructions:\n{chr(10).join(lines)}")

    def test_no_static_constructors(self):
        # Nothing runs them: the entry point is DllMain itself.
        text = next(s for s in self.pe.sections if s.Name.rstrip(b"\0") == b".text").get_data()
        self.assertTrue(EMPTY_CTOR_DTOR_LISTS in text,
                        "a static constructor or destructor in the DLL: no start-up runs it")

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


def entry_code(dll, address):
    """(mnemonic, operands, line) of each instruction from ADDRESS on, the
    first 64 bytes' worth, as objdump disassembles them."""
    try:
        done = subprocess.run([OBJDUMP, "-d", "--no-show-raw-insn", f"--start-address={address:#x}",
                               f"--stop-address={address + 64:#x}", dll], capture_output=True, text=True, check=False)
    except FileNotFoundError:
        sys.exit(f"pe_check: {OBJDUMP} is missing: ./check --install-only installs it")
    if done.returncode:
        sys.exit(f"pe_check: {OBJDUMP} failed on {dll}: {done.stderr.strip()}")
    for line in done.stdout.splitlines():
        found = re.match(r"^\s*[0-9a-f]+:\s+(\S+)\s*(.*)$", line)
        if found:
            yield found[1], found[2].split("#")[0].strip(), line.strip()


class Eax:
    """%eax, where the instructions so far tell it (None where not), and the
    values pushed, where they are known."""

    # Instructions that write %eax without naming it last: what they leave
    # is not told.
    IMPLICIT = re.compile(r"^(cwtl|cbtw|cltd|lods\w*|mul\w*|div\w*|idiv\w*|cpuid|rdtsc|lahf|xlat\w*|xchg\w*|"
                          r"cmpxchg\w*|imul\w*)$")

    def __init__(self):
        self.value, self.stack = None, []

    def step(self, mnemonic, operands):
        base = mnemonic[:-1] if mnemonic[-1:] == "l" and mnemonic not in ("shl", "sal") else mnemonic
        imm = re.match(r"^\$(0x[0-9a-f]+|\d+)(,|$)", operands)
        if base == "push":
            self.stack.append(int(imm[1], 0) if imm else None)
        elif base == "pop":
            popped = self.stack.pop() if self.stack else None
            if operands == "%eax":
                self.value = popped
        elif re.search(r"%(eax|ax|al|ah)$", operands) or self.IMPLICIT.match(mnemonic):
            known = self.value is not None
            if base == "xor" and operands == "%eax,%eax":
                self.value = 0
            elif base == "mov" and imm:
                self.value = int(imm[1], 0)
            elif base == "or" and imm and known:
                self.value |= int(imm[1], 0)
            elif base == "inc" and operands == "%eax" and known:
                self.value = (self.value + 1) & 0xFFFFFFFF
            else:
                self.value = None


if __name__ == "__main__":
    DLL_PATH, VERSION, DOCUMENT = sys.argv.pop(1), sys.argv.pop(1), sys.argv.pop(1)
    with open(DOCUMENT, encoding="utf-8") as f:
        IMPORTS = {dll.lower(): set(re.findall(r"`(\w+)`", names)) for dll, names in IMPORT_ROW.findall(f.read())}
    if not IMPORTS:
        sys.exit(f"pe_check: {DOCUMENT} has no row of rutinas.dll in its table of imports")
    unittest.main(verbosity=2)

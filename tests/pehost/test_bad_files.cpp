// Files the loader must refuse with one line, and copies of the DLL broken
// in one place each.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "pehost.h"
#include "support.h"

namespace {

using pehost_test::PeFile;
using Bytes = std::vector<uint8_t>;

Bytes cut(const Bytes &dll, std::size_t length) {
  return Bytes(dll.begin(),
               dll.begin() + static_cast<std::ptrdiff_t>(std::min(length, dll.size())));
}

Bytes patched(const Bytes &dll, const std::function<void(PeFile &)> &patch) {
  PeFile pe{dll};
  patch(pe);
  return pe.bytes;
}

// An import renamed, one letter changed in place.
void rename_import(PeFile &pe, const char *function, char last) {
  const auto import = pe.find_import("msvcrt.dll", function);
  ASSERT_NE(import.name, 0u) << "the DLL no longer imports " << function;
  pe.bytes[import.name + std::strlen(function) - 1] = static_cast<uint8_t>(last);
}

struct BadFile {
  const char *name;
  std::function<Bytes(const Bytes &dll)> make;
  const char *message;  // what the one line says
  bool relocated = false;
};

const BadFile kBadFiles[] = {
    {"Empty", [](const Bytes &) { return Bytes{}; }, "too short for a DOS header"},
    {"Text",
     [](const Bytes &) {
       const std::string t =
           "A text file is no DLL: it has no MZ signature where a DOS header starts.\n";
       return Bytes(t.begin(), t.end());
     },
     "no MZ signature"},
    {"Elf",
     [](const Bytes &) {
       Bytes elf(64, 0);
       const uint8_t ident[] = {0x7f, 'E', 'L', 'F', 1, 1, 1};
       std::copy(std::begin(ident), std::end(ident), elf.begin());
       return elf;
     },
     "an ELF file"},
    {"DosHeaderOnly", [](const Bytes &dll) { return cut(dll, 64); }, "beyond the end of the file"},
    {"HalfTheSectionTable",
     [](const Bytes &dll) {
       const PeFile pe{dll};
       return cut(dll, pe.section_table() + 40u * pe.section_count() / 2);
     },
     "section table beyond the end of the file"},
    {"HalfTheFile", [](const Bytes &dll) { return cut(dll, dll.size() / 2); },
     "raw data beyond the end of the file"},
    {"Machine64",
     [](const Bytes &dll) {
       return patched(dll, [](PeFile &pe) {
         pe.put(pe.machine_offset(), {0x64, 0x86});
         pe.put(pe.optional_offset(), {0x0B, 0x02});
       });
     },
     "64-bit image"},
    {"Pe32PlusHeader",
     [](const Bytes &dll) {
       return patched(dll, [](PeFile &pe) { pe.put(pe.optional_offset(), {0x0B, 0x02}); });
     },
     "PE32+ (64-bit) optional header"},
    {"ImportWithoutStandIn",
     [](const Bytes &dll) {
       return patched(dll, [](PeFile &pe) { rename_import(pe, "rand", 'e'); });
     },
     "no stand-in for msvcrt.dll!rane"},
    {"ImportByOrdinal",
     [](const Bytes &dll) {
       return patched(dll, [](PeFile &pe) {
         const auto import = pe.find_import("msvcrt.dll", "rand");
         ASSERT_NE(import.lookup_entry, 0u);
         pe.put32(import.lookup_entry, 0x80000000u | 1053);
       });
     },
     "import by ordinal msvcrt.dll!#1053"},
    {"EntryPointRefuses",
     [](const Bytes &dll) {
       return patched(dll, [](PeFile &pe) {
         pe.put(pe.offset_of(pe.entry_point()),
                {0x31, 0xC0, 0xC2, 0x0C, 0x00});  // xor eax,eax; ret 12
       });
     },
     "the entry point returned FALSE for DLL_PROCESS_ATTACH"},
    {"UnknownRelocationType",
     [](const Bytes &dll) {
       return patched(dll, [](PeFile &pe) {
         const std::size_t first_entry = pe.offset_of(pe.directory_rva(5)) + 8;
         pe.bytes[first_entry + 1] =
             static_cast<uint8_t>((pe.bytes[first_entry + 1] & 0x0F) | 0xA0);  // DIR64
       });
     },
     "relocation of type 10", true},
};

void PrintTo(const BadFile &b, std::ostream *os) { *os << b.name; }

class BadFiles : public ::testing::TestWithParam<BadFile> {};

TEST_P(BadFiles, AreRefusedWithOneLine) {
  const Bytes dll = pehost_test::read_bytes(pehost_test::dll_path());
  ASSERT_GT(dll.size(), 1024u);
  pehost_test::TempDir tmp;
  const std::string path = tmp.path() + "/rutinas.dll";
  pehost_test::write_bytes(path, GetParam().make(dll));
  ASSERT_FALSE(HasFailure()) << "the broken copy was not made";

  void *taken = MAP_FAILED;
  pehost::LoadOptions options;
  if (GetParam().relocated)
    options.before_map = [&taken](uint32_t base, uint32_t) {
      taken = mmap(reinterpret_cast<void *>(uintptr_t{base}), 4096, PROT_NONE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    };
  const pehost::Loaded loaded = pehost::load(path, options);
  if (taken != MAP_FAILED) munmap(taken, 4096);
  EXPECT_EQ(loaded.image, nullptr);
  EXPECT_EQ(loaded.error.rfind(path + ": ", 0), 0u) << loaded.error;
  EXPECT_NE(loaded.error.find(GetParam().message), std::string::npos) << loaded.error;
  EXPECT_EQ(loaded.error.find('\n'), std::string::npos) << loaded.error;
}

INSTANTIATE_TEST_SUITE_P(Cases, BadFiles, ::testing::ValuesIn(kBadFiles),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(BadFiles, AMissingFileIsRefusedWithOneLine) {
  pehost_test::TempDir tmp;
  const pehost::Loaded loaded = pehost::load(tmp.path() + "/none.dll");
  EXPECT_EQ(loaded.image, nullptr);
  EXPECT_NE(loaded.error.find("none.dll: cannot open"), std::string::npos) << loaded.error;
}

}  // namespace

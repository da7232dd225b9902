// Loading the DLL at its preferred base and relocated, its entry table, its
// exports and the protection of its sections.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "filas.h"
#include "pehost.h"
#include "support.h"

namespace {

using pehost::Image;
using pehost_test::dll_path;

struct Placement {
  const char *name;
  bool take_preferred_base;  // the test maps a page there first
};

void PrintTo(const Placement &p, std::ostream *os) { *os << p.name; }

class LoadPlacement : public ::testing::TestWithParam<Placement> {};

// Every name, routine and name2 word of the ten rows was rebased when the
// image moved: each points inside the image, and the routine is the export.
TEST_P(LoadPlacement, RowsPointIntoTheImageAndAreTheExports) {
  void *taken = MAP_FAILED;
  pehost::LoadOptions options;
  if (GetParam().take_preferred_base)
    options.before_map = [&taken](uint32_t base, uint32_t) {
      void *want = reinterpret_cast<void *>(uintptr_t{base});
      taken = mmap(want, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
      EXPECT_EQ(taken, want) << "the test could not take the preferred base";
    };
  auto loaded = pehost::load(dll_path(), options);
  ASSERT_TRUE(loaded.image) << loaded.error;
  Image &image = *loaded.image;

  EXPECT_EQ(image.relocated(), GetParam().take_preferred_base);
  if (!GetParam().take_preferred_base) {
    EXPECT_EQ(image.base(), image.preferred_base());
  }
  const auto *rows = static_cast<const EntryRow *>(image.exported("RM_EntryPoints"));
  ASSERT_TRUE(image.contains(rows, sizeof(EntryRow) * RM_ENTRY_ROWS));

  std::vector<std::string> names;
  for (int i = 0; i < RM_ENTRY_ROWS - 1; ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    const EntryRow &row = rows[i];
    // Inside the image before anything reads through them: a pointer left at
    // the preferred base would fault on the page the test holds.
    ASSERT_TRUE(image.contains(row.name)) << static_cast<const void *>(row.name);
    ASSERT_TRUE(image.contains(row.name2)) << static_cast<const void *>(row.name2);
    ASSERT_TRUE(image.contains(reinterpret_cast<const void *>(row.routine)));
    EXPECT_STREQ(row.name2, row.name);
    EXPECT_EQ(reinterpret_cast<void *>(row.routine), image.exported(row.name)) << row.name;
    names.push_back(row.name);
  }
  const EntryRow &end = rows[RM_ENTRY_ROWS - 1];
  EXPECT_TRUE(!end.name && !end.routine && !end.name2);
  EXPECT_EQ(names, FILAS);

  // The TLS callbacks run before the entry point at attach and at detach.
  const unsigned callbacks =
      pehost_test::PeFile{pehost_test::read_bytes(dll_path())}.tls_callback_count();
  EXPECT_EQ(image.notifications(),
            (std::vector<pehost::Notification>{{pehost::kProcessAttach, 1, gettid(), callbacks}}));
  image.unload();
  EXPECT_EQ(image.notifications().back(),
            (pehost::Notification{pehost::kProcessDetach, 1, gettid(), callbacks}));
  EXPECT_FALSE(image.loaded());
  if (taken != MAP_FAILED) munmap(taken, 4096);
}

INSTANTIATE_TEST_SUITE_P(Placements, LoadPlacement,
                         ::testing::Values(Placement{"PreferredBase", false},
                                           Placement{"Relocated", true}),
                         [](const auto &info) { return std::string(info.param.name); });

// Lookups are exact: a name differing in case or length is not exported.
TEST(Exports, ANameNotExportedIsNullAndNamed) {
  auto loaded = pehost::load(dll_path());
  ASSERT_TRUE(loaded.image) << loaded.error;
  for (const char *name : {"RMDLLnada", "rmdllrand", "RMDLLran", "RM_EntryPoints2"}) {
    std::string error;
    EXPECT_EQ(loaded.image->exported(name, &error), nullptr) << name;
    EXPECT_NE(error.find(std::string("exports no ") + name), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
  }
}

// An export whose address lies inside the export directory forwards to
// another DLL; the loader refuses it by name and says where it leads.
TEST(Exports, AForwarderIsRefusedWithItsTarget) {
  pehost_test::PeFile pe{pehost_test::read_bytes(dll_path())};
  const std::size_t entry = pe.export_address_entry("RMDLLrand");
  ASSERT_NE(entry, 0u);
  const uint32_t own_name =
      pe.u32(pe.offset_of(pe.directory_rva(0)) + 12);  // "rutinas.dll", in the directory
  pe.put32(entry, own_name);
  pehost_test::TempDir tmp;
  const std::string path = tmp.path() + "/rutinas.dll";
  pehost_test::write_bytes(path, pe.bytes);

  auto loaded = pehost::load(path);
  ASSERT_TRUE(loaded.image) << loaded.error;
  std::string error;
  EXPECT_EQ(loaded.image->exported("RMDLLrand", &error), nullptr);
  EXPECT_NE(error.find("RMDLLrand is forwarded to rutinas.dll"), std::string::npos) << error;
  EXPECT_NE(loaded.image->exported("RMDLLdia_mas", &error), nullptr) << error;
}

// Windows' view of the pages, through the VirtualQuery and VirtualProtect
// stand-ins; the pages themselves are mapped as the sections ask.
TEST(Sections, PagesHaveTheProtectionTheirSectionsAsk) {
  struct MemoryInfo {
    void *base_address, *allocation_base;
    uint32_t allocation_protect, region_size, state, protect, type;
  };
  using VirtualQuery = uint32_t(__attribute__((stdcall)) *)(const void *, MemoryInfo *, uint32_t);
  using VirtualProtect =
      int32_t(__attribute__((stdcall)) *)(void *, uint32_t, uint32_t, uint32_t *);
  using GetLastError = uint32_t(__attribute__((stdcall)) *)();
  const auto query =
      reinterpret_cast<VirtualQuery>(pehost::stand_in("kernel32.DLL", "VirtualQuery"));
  const auto protect =
      reinterpret_cast<VirtualProtect>(pehost::stand_in("KERNEL32.dll", "VirtualProtect"));
  const auto last_error =
      reinterpret_cast<GetLastError>(pehost::stand_in("KERNEL32.dll", "GetLastError"));
  ASSERT_TRUE(query && protect && last_error);

  auto loaded = pehost::load(dll_path());
  ASSERT_TRUE(loaded.image) << loaded.error;
  Image &image = *loaded.image;
  auto *rows = static_cast<uint8_t *>(image.exported("RM_EntryPoints"));
  const auto data = std::find_if(image.sections().begin(), image.sections().end(),
                                 [](const pehost::Section &s) { return s.name == ".data"; });
  ASSERT_NE(data, image.sections().end());

  constexpr uint32_t kReadOnly = 0x02, kReadWrite = 0x04, kExecuteRead = 0x20, kImage = 0x1000000;
  const struct {
    const char *what;
    const void *address;
    uint32_t protect;
  } cases[] = {
      {"headers", reinterpret_cast<void *>(image.base()), kReadOnly},
      {"RMDLLrand (.text)", image.exported("RMDLLrand"), kExecuteRead},
      {"RM_EntryPoints (.rdata)", rows, kReadOnly},
      {".data", reinterpret_cast<void *>(image.base() + data->rva), kReadWrite},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    MemoryInfo info{};
    ASSERT_EQ(query(c.address, &info, sizeof info), sizeof info);
    EXPECT_EQ(info.protect, c.protect);
    EXPECT_EQ(info.allocation_base, reinterpret_cast<void *>(image.base()));
    EXPECT_EQ(info.type, kImage);
    const auto start = reinterpret_cast<uintptr_t>(info.base_address);
    EXPECT_EQ(start % 4096, 0u);
    EXPECT_TRUE(reinterpret_cast<uintptr_t>(c.address) - start < info.region_size);
  }
  int local = 0;
  MemoryInfo info{};
  EXPECT_EQ(query(&local, &info, sizeof info), 0u) << "an address outside every image";
  EXPECT_EQ(last_error(), 87u);  // ERROR_INVALID_PARAMETER

  // Writable for a moment, then read-only again.
  uint32_t old = 0;
  ASSERT_EQ(protect(rows, 12, kReadWrite, &old), 1);
  EXPECT_EQ(old, kReadOnly);
  const uint8_t first = rows[0];
  rows[0] = static_cast<uint8_t>(~first);  // would fault unless the page is writable now
  rows[0] = first;
  ASSERT_EQ(protect(rows, 12, kReadOnly, &old), 1);
  EXPECT_EQ(old, kReadWrite);
  ASSERT_EQ(query(rows, &info, sizeof info), sizeof info);
  EXPECT_EQ(info.protect, kReadOnly);
}

}  // namespace

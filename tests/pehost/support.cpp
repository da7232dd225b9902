#include "support.h"

#include <gtest/gtest.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace pehost_test {

std::string dll_path() {
  const char *chosen = std::getenv("RUTINAS_PE_DLL");
  return chosen && *chosen ? chosen : PEHOST_DEFAULT_DLL;
}

std::vector<uint8_t> read_bytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot read " << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  EXPECT_TRUE(out) << "cannot write " << path;
}

TempDir::TempDir() {
  const char *tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/pehost.XXXXXX";
  if (mkdtemp(pattern.data())) path_ = pattern;
  EXPECT_FALSE(path_.empty()) << "mkdtemp failed";
}

TempDir::~TempDir() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

// --- PeFile ----------------------------------------------------------------------

uint32_t PeFile::u32(std::size_t offset) const {
  uint32_t v = 0;
  if (offset + 4 <= bytes.size()) std::memcpy(&v, bytes.data() + offset, 4);
  return v;
}

uint16_t PeFile::u16(std::size_t offset) const {
  uint16_t v = 0;
  if (offset + 2 <= bytes.size()) std::memcpy(&v, bytes.data() + offset, 2);
  return v;
}

void PeFile::put(std::size_t offset, const std::vector<uint8_t> &patch) {
  ASSERT_LE(offset + patch.size(), bytes.size());
  std::copy(patch.begin(), patch.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
}

void PeFile::put32(std::size_t offset, uint32_t value) {
  put(offset, {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
               static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)});
}

std::size_t PeFile::offset_of(uint32_t rva) const {
  for (unsigned i = 0; i < section_count(); ++i) {
    const std::size_t s = section_table() + 40u * i;
    const uint32_t va = u32(s + 12), raw_size = u32(s + 16), raw = u32(s + 20);
    if (rva >= va && rva - va < raw_size) return raw + (rva - va);
  }
  ADD_FAILURE() << "no section holds RVA 0x" << std::hex << rva;
  return 0;
}

unsigned PeFile::tls_callback_count() const {
  const uint32_t tls = directory_rva(9);
  if (tls == 0) return 0;
  const uint32_t list = u32(offset_of(tls) + 12);  // AddressOfCallBacks, an address
  if (list == 0) return 0;
  unsigned n = 0;
  for (std::size_t at = offset_of(list - image_base()); u32(at) != 0; at += 4) ++n;
  return n;
}

uint32_t PeFile::tls_index_rva() const {
  const uint32_t tls = directory_rva(9);
  EXPECT_NE(tls, 0u) << "no TLS directory";
  return tls ? u32(offset_of(tls) + 8) - image_base() : 0;  // AddressOfIndex, an address
}

std::size_t PeFile::export_address_entry(const std::string &name) const {
  const std::size_t dir = offset_of(directory_rva(0));
  const uint32_t count = u32(dir + 24), functions = u32(dir + 28), names = u32(dir + 32),
                 ordinals = u32(dir + 36);
  for (uint32_t i = 0; i < count; ++i) {
    const char *exported =
        reinterpret_cast<const char *>(bytes.data() + offset_of(u32(offset_of(names) + 4 * i)));
    if (name == exported) return offset_of(functions) + 4u * u16(offset_of(ordinals) + 2 * i);
  }
  return 0;
}

PeFile::Import PeFile::find_import(const std::string &dll, const std::string &function) const {
  for (std::size_t d = offset_of(directory_rva(1)); u32(d + 12) != 0; d += 20) {
    const char *name = reinterpret_cast<const char *>(bytes.data() + offset_of(u32(d + 12)));
    if (strcasecmp(name, dll.c_str()) != 0) continue;
    const uint32_t lookup = u32(d) ? u32(d) : u32(d + 16);
    for (std::size_t e = offset_of(lookup); u32(e) != 0; e += 4) {
      if (u32(e) & 0x80000000u) continue;
      const std::size_t at = offset_of(u32(e) + 2);
      if (function == reinterpret_cast<const char *>(bytes.data() + at)) return {e, at};
    }
  }
  return {};
}

int32_t call_rand(Routine rand_routine) {
  refhost::Host host;
  EXPECT_EQ(host.call(rand_routine), 0);
  const auto &log = host.log();
  EXPECT_TRUE(log.size() == 3 && log.front().op == refhost::Op::BeginCall && log.back().op == refhost::Op::EndCall);
  return host.result().value_or(-1);
}

}  // namespace pehost_test

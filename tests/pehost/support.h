// What the pehost tests share: the DLL under test, scratch directories, a
// reader of PE files for making broken copies, and a host that lends the
// routines their arguments.
#ifndef PEHOST_SUPPORT_H
#define PEHOST_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <ostream>

#include "pehost.h"
#include "refhost.h"
#include "rutinas.h"

namespace pehost {
// Readable failures of the notification lists.
inline void PrintTo(const Notification &n, std::ostream *os) {
  *os << reason_name(n.reason) << " -> " << n.returned << " on thread " << n.thread << " after "
      << n.tls_callbacks << " TLS callbacks";
}
}  // namespace pehost

namespace pehost_test {

// $RUTINAS_PE_DLL, or the DLL the build was configured with.
std::string dll_path();

std::vector<uint8_t> read_bytes(const std::string &path);
void write_bytes(const std::string &path, const std::vector<uint8_t> &bytes);

// A fresh directory under $TMPDIR (or /tmp), removed with what it holds.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

// The bytes of a PE32 file, read field by field, for patching copies.  Reads
// outside the file answer 0; an RVA that no section holds maps to offset 0.
struct PeFile {
  std::vector<uint8_t> bytes;

  uint32_t u32(std::size_t offset) const;
  uint16_t u16(std::size_t offset) const;
  void put(std::size_t offset, const std::vector<uint8_t> &patch);
  void put32(std::size_t offset, uint32_t value);

  uint32_t header() const { return u32(0x3C); }  // "PE\0\0"
  uint32_t machine_offset() const { return header() + 4; }
  uint32_t optional_offset() const { return header() + 24; }
  uint16_t section_count() const { return u16(header() + 6); }
  uint32_t section_table() const { return optional_offset() + u16(header() + 20); }
  uint32_t entry_point() const { return u32(optional_offset() + 16); }
  uint32_t directory_rva(int index) const { return u32(optional_offset() + 96 + 8 * index); }
  uint32_t image_base() const { return u32(optional_offset() + 28); }
  std::size_t offset_of(uint32_t rva) const;
  // The entries of the TLS directory's callback list.
  unsigned tls_callback_count() const;
  // The RVA of the word that receives the image's TLS index.
  uint32_t tls_index_rva() const;

  // The export address table's entry (file offset) for `name`, or 0.
  std::size_t export_address_entry(const std::string &name) const;

  // The lookup-table entry (file offset) of `dll`!`function`, and the file
  // offset of the name's first letter; 0 when the file imports no such thing.
  struct Import {
    std::size_t lookup_entry = 0;
    std::size_t name = 0;
  };
  Import find_import(const std::string &dll, const std::string &function) const;
};

// RMDLLrand through the reference host: the value it stores at position -1.
int32_t call_rand(Routine rand_routine);

}  // namespace pehost_test

#endif

// Mapping a PE32 image for i386: checks, sections, base relocations, imports,
// exports, TLS and the entry point's notifications.
//
// Every read of the file goes through a bounds-checked reader, and every read
// of the mapped image through one that also checks the pages are readable:
// a malformed file gets a one-line error, never a crash.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bitset>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <span>

#include "internal.h"
#include "pehost.h"

namespace pehost {
namespace {

// --- The PE format, as much of it as the loader reads ------------------------

constexpr uint16_t kMachineI386 = 0x14C;
constexpr uint16_t kMachineAmd64 = 0x8664;
constexpr uint16_t kMagicPe32 = 0x10B;
constexpr uint16_t kMagicPe32Plus = 0x20B;
constexpr uint16_t kFileRelocsStripped = 0x0001;
constexpr uint16_t kFileExecutable = 0x0002;
constexpr uint16_t kFileDll = 0x2000;
constexpr uint32_t kScnExecute = 0x20000000, kScnRead = 0x40000000, kScnWrite = 0x80000000;
constexpr unsigned kDirExport = 0, kDirImport = 1, kDirReloc = 5, kDirTls = 9;
constexpr uint32_t kPage = 4096;
constexpr uint32_t kMaxImage = 256u << 20;
constexpr std::size_t kMaxFile = 256u << 20;
constexpr unsigned kMaxSections = 96;
constexpr unsigned kMaxTlsCallbacks = 64;

struct FileHeader {
  uint16_t machine, number_of_sections;
  uint32_t time_date_stamp, pointer_to_symbol_table, number_of_symbols;
  uint16_t size_of_optional_header, characteristics;
};
static_assert(sizeof(FileHeader) == 20);

struct DataDirectory {
  uint32_t rva, size;
};

struct OptionalHeader32 {
  uint16_t magic;
  uint8_t major_linker, minor_linker;
  uint32_t size_of_code, size_of_initialized_data, size_of_uninitialized_data;
  uint32_t address_of_entry_point, base_of_code, base_of_data, image_base;
  uint32_t section_alignment, file_alignment;
  uint16_t os_version[2], image_version[2], subsystem_version[2];
  uint32_t win32_version, size_of_image, size_of_headers, checksum;
  uint16_t subsystem, dll_characteristics;
  uint32_t stack_reserve, stack_commit, heap_reserve, heap_commit, loader_flags;
  uint32_t number_of_rva_and_sizes;
  DataDirectory directories[16];
};
static_assert(sizeof(OptionalHeader32) == 224);
static_assert(offsetof(OptionalHeader32, directories) == 96);
constexpr uint32_t kImageBaseOffset = offsetof(OptionalHeader32, image_base);

struct SectionHeader {
  char name[8];
  uint32_t virtual_size, virtual_address, size_of_raw_data, pointer_to_raw_data;
  uint32_t pointer_to_relocations, pointer_to_linenumbers;
  uint16_t number_of_relocations, number_of_linenumbers;
  uint32_t characteristics;
};
static_assert(sizeof(SectionHeader) == 40);

struct ImportDescriptor {
  uint32_t original_first_thunk, time_date_stamp, forwarder_chain, name, first_thunk;
};
static_assert(sizeof(ImportDescriptor) == 20);

struct ExportDirectory {
  uint32_t characteristics, time_date_stamp;
  uint16_t major_version, minor_version;
  uint32_t name, base, number_of_functions, number_of_names;
  uint32_t address_of_functions, address_of_names, address_of_name_ordinals;
};
static_assert(sizeof(ExportDirectory) == 40);

struct TlsDirectory32 {
  uint32_t start_of_raw_data, end_of_raw_data, address_of_index, address_of_callbacks;
  uint32_t size_of_zero_fill, characteristics;
};
static_assert(sizeof(TlsDirectory32) == 24);

typedef int32_t(__attribute__((stdcall)) * EntryPoint)(void *, uint32_t, void *);
typedef void(__attribute__((stdcall)) * TlsCallback)(void *, uint32_t, void *);

std::string hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

// A name read from the file, fit for a one-line message.
std::string printable(std::string_view text) {
  constexpr std::size_t kLongest = 80;
  std::string out;
  for (char c : text.substr(0, kLongest)) out += c >= 0x20 && c < 0x7F ? c : '?';
  if (text.size() > kLongest) out += "...";
  return out;
}

bool power_of_two(uint32_t v) { return v && !(v & (v - 1)); }
uint64_t round_up(uint64_t v, uint32_t to) { return (v + to - 1) / to * to; }

int section_protection(uint32_t characteristics) {
  return (characteristics & kScnRead ? PROT_READ : 0) |
         (characteristics & kScnWrite ? PROT_WRITE : 0) |
         (characteristics & kScnExecute ? PROT_EXEC : 0);
}

std::string section_name(const SectionHeader &s) {
  return printable(std::string_view(s.name, strnlen(s.name, sizeof s.name)));
}

// Bounds-checked reads of the file.
struct FileReader {
  std::span<const uint8_t> bytes;
  template <typename T>
  bool read(uint64_t offset, T &out) const {
    if (offset > bytes.size() || sizeof(T) > bytes.size() - offset) return false;
    std::memcpy(&out, bytes.data() + offset, sizeof(T));
    return true;
  }
  bool holds(uint64_t offset, uint64_t length) const {
    return offset <= bytes.size() && length <= bytes.size() - offset;
  }
};

std::string read_file(const std::string &path, std::vector<uint8_t> &out) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string("cannot open: ") + std::strerror(errno);
  struct stat st {};
  std::string error;
  if (fstat(fd, &st) != 0) {
    error = std::string("cannot stat: ") + std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    error = "not a regular file";
  } else if (static_cast<uint64_t>(st.st_size) > kMaxFile) {
    error = "file of " + std::to_string(st.st_size) + " bytes is too large for a DLL";
  } else {
    out.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error =
            n < 0 ? std::string("cannot read: ") + std::strerror(errno) : "file shrank while read";
        break;
      }
      done += static_cast<std::size_t>(n);
    }
  }
  close(fd);
  return error;
}

}  // namespace

// --- The image ------------------------------------------------------------------

struct Image::Impl {
  std::string name;  // the file's, for messages and GetModuleHandleA
  uint8_t *base = nullptr;
  bool mapped = false;
  uint32_t size = 0;  // SizeOfImage, rounded up to pages
  uint32_t preferred = 0;
  uint32_t entry_rva = 0;
  DataDirectory directories[16] = {};
  std::vector<Section> sections;
  std::vector<int> page_protection;  // one PROT_* per page; under registry_mutex once loaded

  // Implicit TLS: the template, the index the image was given, the callbacks.
  bool has_tls = false;
  uint32_t tls_start = 0, tls_bytes = 0, tls_zero_fill = 0;  // RVA, bytes, bytes
  int tls_index = -1;
  std::vector<uint32_t> tls_callbacks;  // RVAs
  // Threads numbered up to this one existed before the load.
  uint64_t threads_before = 0;

  // Under registry_mutex.
  bool registered = false;
  std::set<detail::Block *> attached;
  std::vector<Notification> notifications;
  int module_references = 0;

  ~Impl();
  std::string map(const std::vector<uint8_t> &file, const LoadOptions &options);
  std::string relocate(uint32_t delta);
  std::string bind_imports();
  std::string read_tls();
  void protect();

  // Reads of the mapped image: inside it and on readable pages.
  uint32_t readable_from(uint32_t rva) const;
  template <typename T>
  bool get(uint64_t rva, T &out) const {
    if (rva >= size || sizeof(T) > readable_from(static_cast<uint32_t>(rva))) return false;
    std::memcpy(&out, base + rva, sizeof(T));
    return true;
  }
  std::optional<std::string_view> string_at(uint32_t rva) const;
  bool va_to_rva(uint32_t va, uint32_t &rva) const {
    rva = va - static_cast<uint32_t>(reinterpret_cast<uintptr_t>(base));
    return rva < size;
  }
  bool executable(uint32_t rva) const;

  void *export_at(uint32_t function_rva, std::string_view what, std::string *error) const;
  void *export_by_name(std::string_view wanted, std::string *error) const;
  void *export_by_ordinal(uint32_t ordinal, std::string *error) const;

  void give_tls(detail::Block *block);  // registry_mutex held
  void take_tls(detail::Block *block);  // registry_mutex held
  int32_t notify(uint32_t reason);
};

namespace {

// Under registry_mutex.
std::vector<Image::Impl *> g_images;
std::bitset<detail::kImplicitTlsIndexes> g_tls_index_used;

Image::Impl *image_containing(uintptr_t address) {
  for (Image::Impl *image : g_images)
    if (address - reinterpret_cast<uintptr_t>(image->base) < image->size) return image;
  return nullptr;
}

Image::Impl *image_at(const void *module) {
  for (Image::Impl *image : g_images)
    if (image->base == module) return image;
  return nullptr;
}

// The calling thread's block goes when no loaded image has it attached.
void release_block_if_unattached() {
  detail::Block *block = detail::current_block();
  if (!block) return;
  {
    std::lock_guard lock(detail::registry_mutex());
    for (Image::Impl *image : g_images)
      if (image->attached.count(block)) return;
  }
  detail::release_current_block();
}

}  // namespace

Image::Impl::~Impl() {
  if (mapped) munmap(base, size);
  if (tls_index >= 0) {
    std::lock_guard lock(detail::registry_mutex());
    g_tls_index_used[static_cast<std::size_t>(tls_index)] = false;
  }
}

uint32_t Image::Impl::readable_from(uint32_t rva) const {
  if (rva >= size) return 0;
  uint32_t page = rva / kPage;
  while (page < page_protection.size() && (page_protection[page] & PROT_READ)) ++page;
  const uint64_t end = std::min<uint64_t>(uint64_t{page} * kPage, size);
  return end > rva ? static_cast<uint32_t>(end - rva) : 0;
}

std::optional<std::string_view> Image::Impl::string_at(uint32_t rva) const {
  const uint32_t room = readable_from(rva);
  if (room == 0) return std::nullopt;
  const void *nul = std::memchr(base + rva, 0, room);
  if (!nul) return std::nullopt;
  return std::string_view(
      reinterpret_cast<const char *>(base + rva),
      static_cast<std::size_t>(static_cast<const uint8_t *>(nul) - (base + rva)));
}

bool Image::Impl::executable(uint32_t rva) const {
  return std::any_of(sections.begin(), sections.end(), [rva](const Section &s) {
    return rva - s.rva < s.size && (s.characteristics & kScnExecute);
  });
}

std::string Image::Impl::map(const std::vector<uint8_t> &file, const LoadOptions &options) {
  const FileReader in{file};

  // DOS header and PE signature.
  if (file.size() >= 4 && std::memcmp(file.data(),
                                      "\x7f"
                                      "ELF",
                                      4) == 0)
    return "an ELF file, not a PE file";
  uint16_t mz = 0;
  if (!in.read(0, mz) || file.size() < 64)
    return "not a PE file: " + std::to_string(file.size()) + " bytes, too short for a DOS header";
  if (mz != 0x5A4D) return "not a PE file: no MZ signature";
  uint32_t pe_offset = 0;
  in.read(0x3C, pe_offset);
  uint32_t signature = 0;
  FileHeader fh{};
  if (!in.read(pe_offset, signature) || !in.read(uint64_t{pe_offset} + 4, fh))
    return "PE header at " + hex(pe_offset) + " lies beyond the end of the file (truncated?)";
  if (signature != 0x00004550) return "not a PE file: no PE signature at " + hex(pe_offset);

  // File header.
  if (fh.machine == kMachineAmd64) return "machine 0x8664 (x86-64): a 64-bit image, not i386";
  if (fh.machine != kMachineI386) return "machine " + hex(fh.machine) + ", not i386 (0x14c)";
  if (fh.number_of_sections == 0 || fh.number_of_sections > kMaxSections)
    return std::to_string(fh.number_of_sections) + " sections: not a loadable image";
  if (!(fh.characteristics & kFileExecutable)) return "not marked as an executable image";
  if (!(fh.characteristics & kFileDll)) return "not a DLL";

  // Optional header.
  const uint64_t optional_offset = uint64_t{pe_offset} + 4 + sizeof fh;
  uint16_t magic = 0;
  if (!in.read(optional_offset, magic))
    return "optional header beyond the end of the file (truncated?)";
  if (magic == kMagicPe32Plus) return "a PE32+ (64-bit) optional header, not PE32";
  if (magic != kMagicPe32) return "optional header magic " + hex(magic) + " is not PE32 (0x10b)";
  if (fh.size_of_optional_header < offsetof(OptionalHeader32, directories))
    return "optional header of " + std::to_string(fh.size_of_optional_header) +
           " bytes is too short";
  if (!in.holds(optional_offset, fh.size_of_optional_header))
    return "optional header beyond the end of the file (truncated?)";
  OptionalHeader32 oh{};
  std::memcpy(&oh, file.data() + optional_offset,
              std::min<std::size_t>(sizeof oh, fh.size_of_optional_header));
  const uint32_t directory_count = std::min<uint32_t>(oh.number_of_rva_and_sizes, 16);
  if (offsetof(OptionalHeader32, directories) + directory_count * sizeof(DataDirectory) >
      fh.size_of_optional_header)
    return std::to_string(oh.number_of_rva_and_sizes) +
           " data directories do not fit the optional header";
  std::copy_n(oh.directories, directory_count, directories);

  if (!power_of_two(oh.section_alignment) || oh.section_alignment < kPage)
    return "section alignment " + hex(oh.section_alignment) +
           " is not a power of two of at least a page";
  if (!power_of_two(oh.file_alignment) || oh.file_alignment > oh.section_alignment)
    return "file alignment " + hex(oh.file_alignment) +
           " is not a power of two up to the section alignment";
  if (oh.image_base == 0 || oh.image_base % 0x10000 != 0)
    return "image base " + hex(oh.image_base) + " is not 64 KiB aligned";
  if (oh.size_of_image == 0 || oh.size_of_image > kMaxImage)
    return "size of image " + hex(oh.size_of_image) + " is not between 1 byte and 256 MiB";
  if (uint64_t{oh.image_base} + round_up(oh.size_of_image, kPage) > 0x100000000ull)
    return "image at " + hex(oh.image_base) + " does not fit 32 bits of address";
  size = static_cast<uint32_t>(round_up(oh.size_of_image, kPage));
  preferred = oh.image_base;

  // Section table.
  const uint64_t table_offset = optional_offset + fh.size_of_optional_header;
  const uint64_t table_end = table_offset + uint64_t{fh.number_of_sections} * sizeof(SectionHeader);
  if (!in.holds(table_offset, table_end - table_offset))
    return "section table beyond the end of the file (truncated?)";
  if (oh.size_of_headers < table_end || oh.size_of_headers > size ||
      !in.holds(0, oh.size_of_headers))
    return "size of headers " + hex(oh.size_of_headers) +
           " does not cover the section table within the file and the image";

  std::vector<SectionHeader> headers(fh.number_of_sections);
  uint64_t previous_end = round_up(oh.size_of_headers, oh.section_alignment);
  for (unsigned i = 0; i < fh.number_of_sections; ++i) {
    SectionHeader &s = headers[i];
    in.read(table_offset + i * sizeof(SectionHeader), s);
    const std::string what = "section " + std::to_string(i) + " (" + section_name(s) + ")";
    const uint32_t virtual_size = s.virtual_size ? s.virtual_size : s.size_of_raw_data;
    if (s.virtual_address % oh.section_alignment != 0)
      return what + " is not aligned to the section alignment";
    if (s.virtual_address < previous_end)
      return what + " overlaps the headers or the section before it";
    if (uint64_t{s.virtual_address} + virtual_size > size)
      return what + " extends beyond the size of the image";
    if (s.size_of_raw_data && !in.holds(s.pointer_to_raw_data, s.size_of_raw_data))
      return what + ": raw data beyond the end of the file (truncated?)";
    previous_end = round_up(uint64_t{s.virtual_address} + virtual_size, oh.section_alignment);
    sections.push_back(Section{section_name(s), s.virtual_address, virtual_size, s.characteristics,
                               section_protection(s.characteristics)});
  }
  entry_rva = oh.address_of_entry_point;
  if (entry_rva && !executable(entry_rva))
    return "entry point " + hex(entry_rva) + " is not in an executable section";

  // The hook, then the preferred base if it is free, else anywhere.
  if (options.before_map) {
    try {
      options.before_map(preferred, size);
    } catch (...) {
      return "the before_map hook threw";
    }
  }
  const int rw = PROT_READ | PROT_WRITE, anonymous = MAP_PRIVATE | MAP_ANONYMOUS;
  void *at = mmap(reinterpret_cast<void *>(uintptr_t{preferred}), size, rw,
                  anonymous | MAP_FIXED_NOREPLACE, -1, 0);
  if (at != MAP_FAILED && at != reinterpret_cast<void *>(uintptr_t{preferred})) {
    munmap(at, size);  // a kernel that takes the flag as a hint put it elsewhere
    at = MAP_FAILED;
  }
  if (at == MAP_FAILED) {
    if ((fh.characteristics & kFileRelocsStripped) || directories[kDirReloc].size == 0)
      return "preferred base " + hex(preferred) + " is taken and the image has no relocations";
    at = mmap(nullptr, size, rw, anonymous, -1, 0);
    if (at == MAP_FAILED)
      return std::string("cannot map ") + hex(size) + " bytes: " + std::strerror(errno);
  }
  base = static_cast<uint8_t *>(at);
  mapped = true;
  page_protection.assign(size / kPage, rw);

  std::memcpy(base, file.data(), oh.size_of_headers);
  for (std::size_t i = 0; i < headers.size(); ++i) {
    const uint32_t copied = std::min(headers[i].size_of_raw_data, sections[i].size);
    if (copied)
      std::memcpy(base + headers[i].virtual_address, file.data() + headers[i].pointer_to_raw_data,
                  copied);
    // The rest of the virtual size is the zeroes mmap gave.
  }

  const uint32_t delta = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(base)) - preferred;
  if (delta != 0) {
    if (std::string error = relocate(delta); !error.empty()) return error;
    const uint32_t actual = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(base));
    std::memcpy(base + optional_offset + kImageBaseOffset, &actual, 4);  // as Windows does
  }
  if (std::string error = bind_imports(); !error.empty()) return error;
  if (!options.xp_loader)
    if (std::string error = read_tls(); !error.empty()) return error;
  protect();
  return {};
}

std::string Image::Impl::relocate(uint32_t delta) {
  const DataDirectory dir = directories[kDirReloc];
  if (uint64_t{dir.rva} + dir.size > size) return "relocation directory outside the image";
  uint32_t offset = 0;
  while (offset + 8 <= dir.size) {
    uint32_t page_rva = 0, block_size = 0;
    get(uint64_t{dir.rva} + offset, page_rva);
    get(uint64_t{dir.rva} + offset + 4, block_size);
    if (block_size < 8 || block_size > dir.size - offset)
      return "relocation block at " + hex(dir.rva + offset) + " has a bad size " + hex(block_size);
    for (uint32_t e = 8; e + 2 <= block_size; e += 2) {
      uint16_t entry = 0;
      get(uint64_t{dir.rva} + offset + e, entry);
      const unsigned type = entry >> 12;
      const uint64_t target = uint64_t{page_rva} + (entry & 0xFFF);
      if (type == 0) continue;  // IMAGE_REL_BASED_ABSOLUTE: padding
      if (type != 3)
        return "relocation of type " + std::to_string(type) + " at " + hex(target) +
               " (only HIGHLOW is supported)";
      if (target + 4 > size) return "relocation at " + hex(target) + " lies outside the image";
      uint32_t word;
      std::memcpy(&word, base + target, 4);
      word += delta;
      std::memcpy(base + target, &word, 4);
    }
    offset += block_size;
  }
  return {};
}

std::string Image::Impl::bind_imports() {
  const DataDirectory dir = directories[kDirImport];
  if (dir.size == 0) return {};
  std::string missing;
  unsigned missing_count = 0;
  for (uint64_t at = dir.rva;; at += sizeof(ImportDescriptor)) {
    ImportDescriptor d{};
    if (!get(at, d)) return "import directory at " + hex(dir.rva) + " runs outside the image";
    if (d.name == 0 && d.first_thunk == 0) break;
    const auto dll = string_at(d.name);
    if (!dll) return "import descriptor at " + hex(at) + " names no DLL inside the image";
    const uint32_t lookup = d.original_first_thunk ? d.original_first_thunk : d.first_thunk;
    for (uint64_t i = 0;; ++i) {
      uint32_t thunk = 0;
      if (!get(uint64_t{lookup} + 4 * i, thunk) || uint64_t{d.first_thunk} + 4 * i + 4 > size)
        return "import table of " + printable(*dll) + " runs outside the image";
      if (thunk == 0) break;
      if (thunk & 0x80000000u)
        return "import by ordinal " + printable(*dll) + "!#" + std::to_string(thunk & 0xFFFF) +
               " (stand-ins are bound by name only)";
      const auto function = string_at(thunk + 2);  // after the hint
      if (!function)
        return "import name of " + printable(*dll) + " at " + hex(thunk) + " is outside the image";
      void *address = detail::find_stand_in(*dll, *function);
      if (!address) {
        if (++missing_count <= 8)
          missing += (missing.empty() ? "" : ", ") + printable(*dll) + "!" + printable(*function);
        continue;
      }
      const uint32_t value = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address));
      std::memcpy(base + d.first_thunk + 4 * i, &value, 4);
    }
  }
  if (missing_count > 8) missing += " and " + std::to_string(missing_count - 8) + " more";
  if (missing_count) return "no stand-in for " + missing;
  return {};
}

std::string Image::Impl::read_tls() {
  const DataDirectory dir = directories[kDirTls];
  if (dir.size == 0) return {};
  TlsDirectory32 t{};
  if (!get(dir.rva, t)) return "TLS directory outside the image";
  uint32_t start = 0, index_rva = 0;
  const uint32_t bytes = t.end_of_raw_data - t.start_of_raw_data;
  if (t.end_of_raw_data < t.start_of_raw_data || !va_to_rva(t.start_of_raw_data, start) ||
      bytes > size - start)
    return "TLS template outside the image";
  if (!va_to_rva(t.address_of_index, index_rva) || index_rva + 4 > size)
    return "TLS index outside the image";
  tls_start = start;
  tls_bytes = bytes;
  tls_zero_fill = t.size_of_zero_fill;
  if (tls_zero_fill > kMaxImage) return "TLS zero fill of " + hex(tls_zero_fill) + " bytes";
  if (t.address_of_callbacks) {
    uint32_t list = 0;
    if (!va_to_rva(t.address_of_callbacks, list)) return "TLS callback list outside the image";
    for (unsigned i = 0;; ++i) {
      uint32_t va = 0, rva = 0;
      if (i == kMaxTlsCallbacks || !get(uint64_t{list} + 4 * i, va))
        return "TLS callback list is not ended inside the image";
      if (va == 0) break;
      if (!va_to_rva(va, rva) || !executable(rva))
        return "TLS callback " + hex(va) + " is not in the image's code";
      tls_callbacks.push_back(rva);
    }
  }
  {
    std::lock_guard lock(detail::registry_mutex());
    std::size_t index = 0;
    while (index < g_tls_index_used.size() && g_tls_index_used[index]) ++index;
    if (index == g_tls_index_used.size()) return "no TLS index left for another image";
    g_tls_index_used[index] = true;
    tls_index = static_cast<int>(index);
  }
  const uint32_t index_value = static_cast<uint32_t>(tls_index);
  std::memcpy(base + index_rva, &index_value, 4);
  has_tls = true;
  return {};
}

void Image::Impl::protect() {
  // The headers are read-only; each section as its characteristics say.
  std::fill(page_protection.begin(), page_protection.end(), PROT_READ);
  for (const Section &s : sections) {
    const uint32_t first = s.rva / kPage;
    const uint32_t last = static_cast<uint32_t>(std::min<uint64_t>(
        round_up(uint64_t{s.rva} + s.size, kPage) / kPage, page_protection.size()));
    for (uint32_t p = first; p < last; ++p) page_protection[p] = s.protection;
  }
  for (std::size_t p = 0; p < page_protection.size();) {
    std::size_t q = p;
    while (q < page_protection.size() && page_protection[q] == page_protection[p]) ++q;
    mprotect(base + p * kPage, (q - p) * kPage, page_protection[p]);
    p = q;
  }
}

void *Image::Impl::export_at(uint32_t function_rva, std::string_view what,
                             std::string *error) const {
  const DataDirectory dir = directories[kDirExport];
  auto fail = [&](const std::string &why) -> void * {
    if (error) *error = name + ": " + why;
    return nullptr;
  };
  if (function_rva - dir.rva < dir.size) {
    const auto target = string_at(function_rva);
    return fail(printable(what) + " is forwarded to " + (target ? printable(*target) : "?") +
                ": forwarders are not supported");
  }
  if (function_rva == 0 || function_rva >= size)
    return fail(printable(what) + " has no address inside the image");
  if (error) error->clear();
  return base + function_rva;
}

void *Image::Impl::export_by_name(std::string_view wanted, std::string *error) const {
  const DataDirectory dir = directories[kDirExport];
  ExportDirectory e{};
  if (dir.size == 0 || !get(dir.rva, e)) {
    if (error) *error = name + ": no export table, so no " + printable(wanted);
    return nullptr;
  }
  for (uint32_t i = 0; i < e.number_of_names; ++i) {
    uint32_t name_rva = 0;
    uint16_t index = 0;
    uint32_t function_rva = 0;
    if (!get(uint64_t{e.address_of_names} + 4 * i, name_rva) ||
        !get(uint64_t{e.address_of_name_ordinals} + 2 * i, index))
      break;
    const auto exported = string_at(name_rva);
    if (!exported || *exported != wanted) continue;
    if (index >= e.number_of_functions ||
        !get(uint64_t{e.address_of_functions} + 4 * index, function_rva)) {
      if (error)
        *error = name + ": export table entry of " + printable(wanted) + " is outside the image";
      return nullptr;
    }
    return export_at(function_rva, wanted, error);
  }
  if (error) *error = name + " exports no " + printable(wanted);
  return nullptr;
}

void *Image::Impl::export_by_ordinal(uint32_t ordinal, std::string *error) const {
  const DataDirectory dir = directories[kDirExport];
  ExportDirectory e{};
  uint32_t function_rva = 0;
  const std::string what = "ordinal " + std::to_string(ordinal);
  if (dir.size == 0 || !get(dir.rva, e) || ordinal - e.base >= e.number_of_functions ||
      !get(uint64_t{e.address_of_functions} + 4 * (ordinal - e.base), function_rva)) {
    if (error) *error = name + " exports no " + what;
    return nullptr;
  }
  return export_at(function_rva, what, error);
}

void Image::Impl::give_tls(detail::Block *block) {
  if (!has_tls) return;
  void *&slot = detail::block_implicit_tls(block)[tls_index];
  if (slot) return;
  void *copy = std::calloc(1, std::size_t{tls_bytes} + tls_zero_fill + 1);
  if (copy && tls_bytes)
    std::memcpy(copy, base + tls_start, std::min(tls_bytes, readable_from(tls_start)));
  slot = copy;
}

void Image::Impl::take_tls(detail::Block *block) {
  if (!has_tls) return;
  void *&slot = detail::block_implicit_tls(block)[tls_index];
  std::free(slot);
  slot = nullptr;
}

// Windows' order for every reason: the TLS callbacks, then the entry point.
int32_t Image::Impl::notify(uint32_t reason) {
  unsigned callbacks_run = 0;
  for (uint32_t rva : tls_callbacks) {
    reinterpret_cast<TlsCallback>(base + rva)(base, reason, nullptr);
    ++callbacks_run;
  }
  const int32_t returned =
      entry_rva ? reinterpret_cast<EntryPoint>(base + entry_rva)(base, reason, nullptr) : 1;
  std::lock_guard lock(detail::registry_mutex());
  notifications.push_back(
      Notification{reason, returned, detail::current_thread_id(), callbacks_run});
  return returned;
}

// --- What the stand-ins and the blocks ask of the images -------------------------

namespace detail {

std::mutex &registry_mutex() {
  static std::mutex mutex;
  return mutex;
}

void forget_block(Block *block) {
  for (Image::Impl *image : g_images) {
    image->attached.erase(block);
    image->take_tls(block);
  }
}

bool query_region(uintptr_t address, Region &out) {
  std::lock_guard lock(registry_mutex());
  Image::Impl *image = image_containing(address);
  if (!image) return false;
  const std::size_t first = (address - reinterpret_cast<uintptr_t>(image->base)) / kPage;
  std::size_t end = first;
  while (end < image->page_protection.size() &&
         image->page_protection[end] == image->page_protection[first])
    ++end;
  out = Region{reinterpret_cast<uintptr_t>(image->base) + first * kPage,
               reinterpret_cast<uintptr_t>(image->base),
               static_cast<uint32_t>((end - first) * kPage), image->page_protection[first]};
  return true;
}

bool protect_region(uintptr_t address, std::size_t bytes, int protection, int &old_protection) {
  std::lock_guard lock(registry_mutex());
  Image::Impl *image = image_containing(address);
  if (!image) return false;
  const uintptr_t offset = address - reinterpret_cast<uintptr_t>(image->base);
  if (bytes > image->size - offset) return false;
  const std::size_t first = offset / kPage;
  const std::size_t end = std::max<std::size_t>(round_up(offset + bytes, kPage) / kPage, first + 1);
  if (mprotect(image->base + first * kPage, (end - first) * kPage, protection) != 0) return false;
  old_protection = image->page_protection[first];
  std::fill(image->page_protection.begin() + static_cast<std::ptrdiff_t>(first),
            image->page_protection.begin() + static_cast<std::ptrdiff_t>(end), protection);
  return true;
}

// Windows compares the file name without its directory, with ".dll" added
// when the name has no extension.
void *module_by_name(const char *wanted) {
  std::string_view name(wanted);
  if (const auto slash = name.find_last_of("\\/"); slash != std::string_view::npos)
    name.remove_prefix(slash + 1);
  std::string full(name);
  if (full.find('.') == std::string::npos) full += ".dll";
  std::lock_guard lock(registry_mutex());
  for (Image::Impl *image : g_images)
    if (same_name_ignoring_case(image->name, full)) return image->base;
  return nullptr;
}

void *module_export(void *module, const char *name_or_ordinal) {
  std::lock_guard lock(registry_mutex());
  const Image::Impl *image = image_at(module);
  if (!image || !name_or_ordinal) return nullptr;
  const auto value = reinterpret_cast<uintptr_t>(name_or_ordinal);
  return value < 0x10000 ? image->export_by_ordinal(static_cast<uint32_t>(value), nullptr)
                         : image->export_by_name(name_or_ordinal, nullptr);
}

bool module_reference(void *module, int delta) {
  std::lock_guard lock(registry_mutex());
  Image::Impl *image = image_at(module);
  if (!image || image->module_references + delta < 0) return false;
  image->module_references += delta;
  return true;
}

}  // namespace detail

// --- The public face ---------------------------------------------------------------

const char *reason_name(uint32_t reason) {
  switch (reason) {
    case kProcessDetach:
      return "DLL_PROCESS_DETACH";
    case kProcessAttach:
      return "DLL_PROCESS_ATTACH";
    case kThreadAttach:
      return "DLL_THREAD_ATTACH";
    case kThreadDetach:
      return "DLL_THREAD_DETACH";
  }
  return "unknown reason";
}

Loaded load(const std::string &path, const LoadOptions &options) {
  Loaded result;
  auto impl = std::make_unique<Image::Impl>();
  const auto slash = path.find_last_of('/');
  impl->name = slash == std::string::npos ? path : path.substr(slash + 1);

  std::vector<uint8_t> file;
  std::string error = read_file(path, file);
  if (error.empty()) error = impl->map(file, options);
  detail::Block *block = nullptr;
  if (error.empty()) block = detail::ensure_block(error);
  if (!error.empty()) {
    result.error = path + ": " + error;
    return result;
  }

  impl->threads_before = detail::threads_numbered();
  detail::install_fault_handler();
  detail::register_fault_range(reinterpret_cast<uintptr_t>(impl->base), impl->size, impl->name);
  {
    std::lock_guard lock(detail::registry_mutex());
    g_images.push_back(impl.get());
    impl->registered = true;
    impl->attached.insert(block);
    impl->give_tls(block);
  }
  auto image = std::make_unique<Image>(std::move(impl));
  if (image->impl_->notify(kProcessAttach) == 0) {
    image->unload();  // Windows follows a refused attach with DLL_PROCESS_DETACH
    result.error = path + ": the entry point returned FALSE for DLL_PROCESS_ATTACH";
    return result;
  }
  result.image = std::move(image);
  return result;
}

Image::Image(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Image::~Image() { unload(); }

const std::string &Image::name() const { return impl_->name; }
uintptr_t Image::base() const { return reinterpret_cast<uintptr_t>(impl_->base); }
uint32_t Image::size() const { return impl_->size; }
uint32_t Image::preferred_base() const { return impl_->preferred; }
const std::vector<Section> &Image::sections() const { return impl_->sections; }

bool Image::contains(const void *address, std::size_t bytes) const {
  const uintptr_t offset = reinterpret_cast<uintptr_t>(address) - base();
  return loaded() && offset < impl_->size && bytes <= impl_->size - offset;
}

bool Image::loaded() const {
  std::lock_guard lock(detail::registry_mutex());
  return impl_->registered;
}

void *Image::exported(std::string_view name, std::string *error) const {
  if (!loaded()) {
    if (error) *error = impl_->name + ": not loaded, so no " + std::string(name);
    return nullptr;
  }
  std::lock_guard lock(detail::registry_mutex());  // VirtualProtect may change the pages meanwhile
  return impl_->export_by_name(name, error);
}

std::vector<Notification> Image::notifications() const {
  std::lock_guard lock(detail::registry_mutex());
  return impl_->notifications;
}

bool Image::attached() const {
  detail::Block *block = detail::current_block();
  std::lock_guard lock(detail::registry_mutex());
  return block && impl_->attached.count(block);
}

std::string Image::thread_attach() {
  if (!loaded()) return impl_->name + ": not loaded";
  std::string error;
  detail::Block *block = detail::ensure_block(error);
  if (!block) return impl_->name + ": " + error;
  {
    std::lock_guard lock(detail::registry_mutex());
    if (!impl_->registered || !impl_->attached.insert(block).second) return {};
    impl_->give_tls(block);
  }
  if (detail::thread_number() > impl_->threads_before) impl_->notify(kThreadAttach);
  return {};
}

void Image::thread_detach() {
  detail::Block *block = detail::current_block();
  if (!block) return;
  bool was_attached;
  {
    std::lock_guard lock(detail::registry_mutex());
    was_attached = impl_->registered && impl_->attached.count(block);
  }
  if (was_attached) {
    impl_->notify(kThreadDetach);
    std::lock_guard lock(detail::registry_mutex());
    impl_->attached.erase(block);
    impl_->take_tls(block);
  }
  release_block_if_unattached();
}

void Image::unload() {
  if (!loaded()) return;
  std::string error;
  detail::Block *block = detail::ensure_block(error);
  if (block) {
    {
      std::lock_guard lock(detail::registry_mutex());
      impl_->attached.insert(block);
      impl_->give_tls(block);
    }
    impl_->notify(kProcessDetach);
  } else {
    const std::string line = impl_->name + ": DLL_PROCESS_DETACH not sent: " + error + "\n";
    (void)!write(STDERR_FILENO, line.data(), line.size());
  }
  {
    std::lock_guard lock(detail::registry_mutex());
    std::erase(g_images, impl_.get());
    impl_->registered = false;
    detail::for_each_block([this](detail::Block *b) { impl_->take_tls(b); });
    impl_->attached.clear();
  }
  detail::unregister_fault_range(base());
  munmap(impl_->base, impl_->size);
  impl_->mapped = false;
  release_block_if_unattached();
}

ThreadAttachment::ThreadAttachment(Image &image) : image_(image) {
  if (image.attached()) return;
  error_ = image.thread_attach();
  owns_ = error_.empty();
}

ThreadAttachment::~ThreadAttachment() {
  if (owns_) image_.thread_detach();
}

}  // namespace pehost

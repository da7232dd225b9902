// What the parts of pehost share: the registry lock, the thread blocks, the
// loaded images as the stand-ins see them, and the fault report.
#ifndef PEHOST_INTERNAL_H
#define PEHOST_INTERNAL_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace pehost::detail {

// One lock for the images, the thread blocks and what ties them together.
// Never held while code of a DLL runs: the DLL calls back into the stand-ins.
std::mutex &registry_mutex();

pid_t current_thread_id();

// --- Thread blocks (threads.cpp) ---------------------------------------------
// Threads are numbered from 1 in the order they first meet the host: their
// first block, or thread_started().  The number stays for the thread's life.
uint64_t thread_number();    // the calling thread's, given now if it has none
uint64_t threads_numbered();  // the highest number given so far

inline constexpr unsigned kImplicitTlsIndexes = 64;  // images with a TLS directory at once
inline constexpr unsigned kTlsSlots = 64;            // TlsAlloc's indexes

struct Block;
// The calling thread's block, or null.
Block *current_block();
// The calling thread's block, made (and %fs loaded with it) when it has none;
// null with a one-line reason when that fails.
Block *ensure_block(std::string &error);
// Frees the calling thread's block, its LDT entry and its TLS copies.
void release_current_block();
// The TEB itself; the per-image TLS copies (TEB+0x2C points at them); the
// slots of TlsGetValue.  All under registry_mutex, except for the owner.
uint8_t *block_teb(Block *block);
void **block_implicit_tls(Block *block);
void **block_tls_slots(Block *block);
// Every live block, with registry_mutex held.
void for_each_block(const std::function<void(Block *)> &visit);

// --- Images as the stand-ins and the blocks see them (image.cpp) --------------
// With registry_mutex held: the block is going away, no image keeps it.
void forget_block(Block *block);

struct Region {
  uintptr_t base = 0;             // first page of the run
  uintptr_t allocation_base = 0;  // the image
  uint32_t size = 0;              // bytes of pages with the same protection
  int protection = 0;             // PROT_*
};
// The run of pages of a loaded image around `address`; false outside images.
bool query_region(uintptr_t address, Region &out);
// mprotect over the pages of [address, address + size) of one loaded image;
// false when they are not all inside one, or mprotect refuses.
bool protect_region(uintptr_t address, std::size_t size, int protection, int &old_protection);
// GetModuleHandleA's view: a loaded image by name, or null.
void *module_by_name(const char *name);
// GetProcAddress's view: an export of the image at `module` by name or, for a
// value below 0x10000, by ordinal.
void *module_export(void *module, const char *name_or_ordinal);
// LoadLibraryA / FreeLibrary's count of references the DLL holds.
bool module_reference(void *module, int delta);

// --- Fault report (faults.cpp) -------------------------------------------------
void install_fault_handler();
void register_fault_range(uintptr_t base, uint32_t size, const std::string &name);
void unregister_fault_range(uintptr_t base);
// An alternate signal stack for the calling thread if it has none: the memory
// to give back to drop_alt_stack, or null.
void *add_alt_stack();
void drop_alt_stack(void *stack);

// --- Stand-ins (standins.cpp) --------------------------------------------------
void *find_stand_in(std::string_view dll, std::string_view name);
bool same_name_ignoring_case(std::string_view a, std::string_view b);

}  // namespace pehost::detail

#endif

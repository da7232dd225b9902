// Windows thread blocks for Linux threads.  Code built for Windows reaches
// its thread's TEB through %fs; glibc on i386 keeps its own TLS in %gs, so %fs
// is free.  Each thread gets one LDT entry whose base is its block: under
// qemu-i386 set_thread_area writes one GDT shared by every guest thread, so a
// thread could silently read another's block, while LDT selectors are loaded
// per thread.
#include <asm/ldt.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "internal.h"
#include "pehost.h"

namespace pehost::detail {

struct Block {
  uint8_t *teb = nullptr;  // one page, the segment's whole extent
  unsigned entry = 0;      // LDT entry
  void *alt_stack = nullptr;
  void *implicit_tls[kImplicitTlsIndexes] = {};
};

namespace {

constexpr unsigned kLdtEntries = 8192;

// The process block every TEB points at: zeroed, nothing in it is modelled.
alignas(4096) uint8_t g_peb[4096];

// Under registry_mutex.
std::vector<Block *> g_blocks;
std::vector<bool> g_entry_used(kLdtEntries, false);

thread_local Block *t_block = nullptr;
thread_local uint64_t t_number = 0;
std::atomic<uint64_t> g_numbered{0};

pthread_key_t g_exit_key;
std::once_flag g_exit_key_once;

long write_ldt(unsigned entry, const void *base, uint32_t limit) {
  user_desc d{};
  d.entry_number = entry;
  if (base) {
    d.base_addr = static_cast<unsigned>(reinterpret_cast<uintptr_t>(base));
    d.limit = limit;
    d.seg_32bit = 1;
    d.useable = 1;
  } else {  // the form the kernel reads as "clear this entry"
    d.read_exec_only = 1;
    d.seg_not_present = 1;
  }
  return syscall(SYS_modify_ldt, 0x11, &d, sizeof d);
}

void load_fs(uint16_t selector) { asm volatile("movw %w0, %%fs" : : "q"(selector) : "memory"); }

uint32_t fs_self() {
  uint32_t self;
  asm volatile("movl %%fs:0x18, %0" : "=r"(self));
  return self;
}

uint16_t selector(unsigned entry) {
  return static_cast<uint16_t>((entry << 3) | 7);
}  // LDT, ring 3

// qemu-i386 keeps one LDT for all guest threads and gives its address only to
// threads started after the first modify_ldt: write an entry before main(), so
// that every later thread can load an LDT selector.  Entry 0 stays unused.
[[gnu::constructor]] void prepare_ldt() { write_ldt(0, nullptr, 0); }

void put32(uint8_t *teb, uint32_t offset, uint32_t value) { std::memcpy(teb + offset, &value, 4); }
uint32_t word(const void *p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

void stack_bounds(uint32_t &base, uint32_t &limit) {
  pthread_attr_t attr;
  void *low = nullptr;
  size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstack(&attr, &low, &size);
    pthread_attr_destroy(&attr);
  }
  if (low && size) {
    base = word(low) + static_cast<uint32_t>(size);
    limit = word(low);
  } else {  // a guess around the current frame
    int here;
    base = (word(&here) + 0xFFFu) & ~0xFFFu;
    limit = base - 0x100000u;
  }
}

// Frees `block`, which belongs to the calling thread, with %fs already cleared.
void destroy(Block *block) {
  {
    std::lock_guard lock(registry_mutex());
    forget_block(block);
    std::erase(g_blocks, block);
    write_ldt(block->entry, nullptr, 0);
    g_entry_used[block->entry] = false;
  }
  for (void *copy : block->implicit_tls) std::free(copy);
  drop_alt_stack(block->alt_stack);
  munmap(block->teb, teb::kSize);
  delete block;
}

// A thread that ends while attached gives its block back here.
void on_thread_exit(void *value) {
  auto *block = static_cast<Block *>(value);
  if (block != t_block) return;
  load_fs(0);
  t_block = nullptr;
  destroy(block);
}

}  // namespace

pid_t current_thread_id() { return static_cast<pid_t>(syscall(SYS_gettid)); }

uint64_t thread_number() {
  if (!t_number) t_number = ++g_numbered;
  return t_number;
}

uint64_t threads_numbered() { return g_numbered; }

Block *current_block() { return t_block; }

uint8_t *block_teb(Block *block) { return block->teb; }
void **block_implicit_tls(Block *block) { return block->implicit_tls; }
void **block_tls_slots(Block *block) {
  return reinterpret_cast<void **>(block->teb + teb::kTlsSlots);
}

void for_each_block(const std::function<void(Block *)> &visit) {
  for (Block *block : g_blocks) visit(block);
}

Block *ensure_block(std::string &error) {
  if (t_block) return t_block;
  thread_number();
  std::call_once(g_exit_key_once, [] { pthread_key_create(&g_exit_key, on_thread_exit); });

  auto block = std::make_unique<Block>();
  void *page =
      mmap(nullptr, teb::kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) {
    error = std::string("thread block: mmap: ") + std::strerror(errno);
    return nullptr;
  }
  block->teb = static_cast<uint8_t *>(page);

  uint32_t stack_base = 0, stack_limit = 0;
  stack_bounds(stack_base, stack_limit);
  uint8_t *teb = block->teb;
  put32(teb, teb::kExceptionList, 0xFFFFFFFFu);
  put32(teb, teb::kStackBase, stack_base);
  put32(teb, teb::kStackLimit, stack_limit);
  put32(teb, teb::kSelf, word(teb));
  put32(teb, teb::kProcessId, static_cast<uint32_t>(getpid()));
  put32(teb, teb::kThreadId, static_cast<uint32_t>(current_thread_id()));
  put32(teb, teb::kTlsPointer, word(block->implicit_tls));
  put32(teb, teb::kPeb, word(g_peb));

  {
    std::lock_guard lock(registry_mutex());
    auto free_entry = std::find(g_entry_used.begin() + 1, g_entry_used.end(), false);
    if (free_entry == g_entry_used.end()) {
      munmap(page, teb::kSize);
      error = "thread block: every LDT entry is in use";
      return nullptr;
    }
    block->entry = static_cast<unsigned>(free_entry - g_entry_used.begin());
    if (write_ldt(block->entry, teb, teb::kSize - 1) != 0) {
      error = std::string("thread block: modify_ldt: ") + std::strerror(errno);
      munmap(page, teb::kSize);
      return nullptr;
    }
    *free_entry = true;
    g_blocks.push_back(block.get());
  }

  load_fs(selector(block->entry));
  t_block = block.get();
  if (fs_self() != word(teb)) {
    // qemu gives a thread started before the LDT existed none of its own.
    load_fs(0);
    t_block = nullptr;
    destroy(block.release());
    error =
        "thread block: %fs does not reach this thread's block (was the LDT written before the "
        "first thread started?)";
    return nullptr;
  }
  block->alt_stack = add_alt_stack();
  pthread_setspecific(g_exit_key, block.get());
  return block.release();
}

void release_current_block() {
  Block *block = t_block;
  if (!block) return;
  load_fs(0);
  t_block = nullptr;
  pthread_setspecific(g_exit_key, nullptr);
  destroy(block);
}

}  // namespace pehost::detail

namespace pehost {

void thread_started() { detail::thread_number(); }

void *thread_block() {
  detail::Block *block = detail::current_block();
  return block ? detail::block_teb(block) : nullptr;
}

}  // namespace pehost

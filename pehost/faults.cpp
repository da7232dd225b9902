// A crash inside a loaded DLL ends the process with one line that says where,
// relative to the image, instead of a bare "Segmentation fault".  The handler
// runs on an alternate stack (the DLL may have overrun its own) and writes
// with write(2) only.
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "internal.h"
#include "pehost.h"

namespace pehost::detail {
namespace {

constexpr std::size_t kAltStackSize = 64 * 1024;
constexpr int kRanges = 16;

// Read by the handler without a lock: a slot is in use while its size is not
// zero, and its name is written before its size is published.
struct Range {
  std::atomic<uintptr_t> base{0};
  std::atomic<uint32_t> size{0};
  char name[64] = {};
};
Range g_ranges[kRanges];

std::once_flag g_install_once;

const Range *range_of(uintptr_t address) {
  for (const Range &r : g_ranges) {
    const uint32_t size = r.size.load(std::memory_order_acquire);
    const uintptr_t base = r.base.load(std::memory_order_relaxed);
    if (size && address - base < size) return &r;
  }
  return nullptr;
}

// A line built in a fixed buffer: no allocation, no stdio.
struct Line {
  char text[256];
  std::size_t length = 0;
  void put(const char *s) {
    while (*s && length < sizeof text - 1) text[length++] = *s++;
  }
  void hex(uintptr_t value, int min_digits) {
    char digits[16];
    int n = 0;
    do {
      digits[n++] = "0123456789abcdef"[value & 0xF];
      value >>= 4;
    } while (value || n < min_digits);
    while (n && length < sizeof text - 1) text[length++] = digits[--n];
  }
  // "name+0x1a2b" inside an image, "0x6894b000" outside.
  void address(uintptr_t value) {
    if (const Range *r = range_of(value)) {
      put(r->name);
      put("+0x");
      hex(value - r->base.load(std::memory_order_relaxed), 1);
    } else {
      put("0x");
      hex(value, 8);
    }
  }
};

const char *signal_name(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGILL:
      return "SIGILL";
    case SIGFPE:
      return "SIGFPE";
  }
  return "signal";
}

void on_fault(int sig, siginfo_t *info, void *context) {
  const auto *uc = static_cast<const ucontext_t *>(context);
  const auto pc = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_EIP]);
  const auto fault = reinterpret_cast<uintptr_t>(info->si_addr);
  const Range *where = range_of(pc);
  Line line;
  line.put(where ? where->name : "pehost");
  line.put(": ");
  line.put(signal_name(sig));
  line.put(" at ");
  line.address(pc);
  line.put(" (fault address 0x");
  line.hex(fault, 8);
  if (range_of(fault)) {
    line.put(", ");
    line.address(fault);
  }
  line.put(")\n");
  const char *p = line.text;
  std::size_t left = line.length;
  while (left) {
    const ssize_t n = write(STDERR_FILENO, p, left);
    if (n <= 0) break;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  _exit(kFaultExitBase + sig);
}

}  // namespace

void install_fault_handler() {
  std::call_once(g_install_once, [] {
    struct sigaction action {};
    action.sa_sigaction = on_fault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) sigaction(sig, &action, nullptr);
  });
}

void register_fault_range(uintptr_t base, uint32_t size, const std::string &name) {
  std::lock_guard lock(registry_mutex());
  for (Range &r : g_ranges) {
    if (r.size.load(std::memory_order_relaxed) != 0) continue;
    std::memset(r.name, 0, sizeof r.name);
    std::memcpy(r.name, name.data(), std::min(name.size(), sizeof r.name - 1));
    r.base.store(base, std::memory_order_relaxed);
    r.size.store(size, std::memory_order_release);
    return;
  }
  // More images than slots: their faults are reported by absolute address.
}

void unregister_fault_range(uintptr_t base) {
  std::lock_guard lock(registry_mutex());
  for (Range &r : g_ranges)
    if (r.size.load(std::memory_order_relaxed) && r.base.load(std::memory_order_relaxed) == base)
      r.size.store(0, std::memory_order_release);
}

void *add_alt_stack() {
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return nullptr;
  void *memory =
      mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return nullptr;
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = kAltStackSize;
  if (sigaltstack(&stack, nullptr) != 0) {
    munmap(memory, kAltStackSize);
    return nullptr;
  }
  return memory;
}

void drop_alt_stack(void *memory) {
  if (!memory) return;
  stack_t off{};
  off.ss_flags = SS_DISABLE;
  sigaltstack(&off, nullptr);
  munmap(memory, kAltStackSize);
}

}  // namespace pehost::detail

// Checked calls into a DLL's routines.  Each checked routine is a stub of
// its own, made at run time, that loads its record into %eax and jumps to
// pehost_checked_call, which calls the routine cdecl with the six parameters
// it was given and compares the stack pointer before and after.  The
// assembly knows nothing of the interface header, so a change of RM_CALL
// cannot move both sides of the check at once.
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "pehost.h"

namespace {

struct Checked {
  void *routine;  // first: pehost_checked_call calls *(%eax)
  std::string name;
};

}  // namespace

extern "C" {
__attribute__((visibility("hidden"))) void pehost_checked_call();
// Entered from the assembly with the stack aligned to 4 bytes only.
[[noreturn]] __attribute__((force_align_arg_pointer, used, visibility("hidden"))) void
pehost_stack_moved(const void *record, int32_t moved) {
  const auto *checked = static_cast<const Checked *>(record);
  std::string line = checked->name + ": the stack pointer came back " +
                     std::to_string(moved < 0 ? -moved : moved) + " bytes " +
                     (moved < 0 ? "lower" : "higher") + " than the call left it";
  if (moved == 24)
    line += ": the routine removed its six parameters itself, as a stdcall routine does (ret "
            "$0x18); the routines must be cdecl, the caller removes them";
  line += "\n";
  (void)!write(STDERR_FILENO, line.data(), line.size());
  _exit(pehost::kStackMovedExit);
}
}

// %edi keeps the stack pointer the routine was called with, %esi the record;
// both are callee-saved, as a cdecl routine must leave them.
asm(R"(
  .pushsection .text
  .p2align 4
  .globl pehost_checked_call
  .hidden pehost_checked_call
  .type pehost_checked_call, @function
pehost_checked_call:
  pushl %ebp
  movl %esp, %ebp
  pushl %esi
  pushl %edi
  movl %eax, %esi
  subl $24, %esp
  movl 8(%ebp), %ecx
  movl %ecx, 0(%esp)
  movl 12(%ebp), %ecx
  movl %ecx, 4(%esp)
  movl 16(%ebp), %ecx
  movl %ecx, 8(%esp)
  movl 20(%ebp), %ecx
  movl %ecx, 12(%esp)
  movl 24(%ebp), %ecx
  movl %ecx, 16(%esp)
  movl 28(%ebp), %ecx
  movl %ecx, 20(%esp)
  movl %esp, %edi
  call *(%esi)
  cmpl %edi, %esp
  jne 1f
  addl $24, %esp
  popl %edi
  popl %esi
  popl %ebp
  ret
1:
  movl %esp, %ecx
  subl %edi, %ecx
  movl %edi, %esp
  pushl %ecx
  pushl %esi
  call pehost_stack_moved
  .size pehost_checked_call, .-pehost_checked_call
  .popsection
)");

namespace pehost {
namespace {

// movl $record, %eax; movl $pehost_checked_call, %ecx; jmp *%ecx
constexpr std::size_t kStubBytes = 16;
constexpr std::size_t kPage = 4096;

std::mutex g_stubs_mutex;
uint8_t *g_page = nullptr;  // under g_stubs_mutex
std::size_t g_used = kPage;

uint8_t *new_stub(std::string &error) {
  std::lock_guard lock(g_stubs_mutex);
  if (g_used + kStubBytes > kPage) {
    void *page = mmap(nullptr, kPage, PROT_READ | PROT_WRITE | PROT_EXEC,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) {
      error = std::string("checked call: mmap: ") + std::strerror(errno);
      return nullptr;
    }
    g_page = static_cast<uint8_t *>(page);
    g_used = 0;
  }
  uint8_t *stub = g_page + g_used;
  g_used += kStubBytes;
  return stub;
}

void put32(uint8_t *at, const void *value) {
  const uint32_t word = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(value));
  std::memcpy(at, &word, 4);
}

}  // namespace

void *checked_routine(void *routine, std::string name, std::string *error) {
  std::string why;
  uint8_t *stub = new_stub(why);
  if (!stub) {
    if (error) *error = why;
    return nullptr;
  }
  auto *checked = new Checked{routine, std::move(name)};  // lives as long as the process
  stub[0] = 0xB8;
  put32(stub + 1, checked);
  stub[5] = 0xB9;
  put32(stub + 6, reinterpret_cast<void *>(&pehost_checked_call));
  stub[10] = 0xFF;
  stub[11] = 0xE1;
  return stub;
}

}  // namespace pehost

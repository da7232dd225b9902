#include "checked_call.h"
#include "loader.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace refhost {

#if defined(__i386__)
// Calls `routine` with the six parameters the way any host calls it: they
// are copied below the stack pointer (rep movsl, from this call's own), the
// routine is called, and the caller removes them.  The
// stack pointer the call left is kept in %edi (a cdecl routine keeps it),
// and what the routine moved it by is written to *moved; the frame is then
// left from %ebp, so the caller's own stack is whole whatever the routine
// did.  Written in assembly so that no compiler's view of RM_CALL can move
// both sides of the check at once; of external linkage, so that the compiler
// calls it cdecl too (it may pass a local function's parameters in registers).
extern "C" __attribute__((naked, used, noinline, cdecl)) int32_t rutinas_cdecl_call(Routine, void *, uint32_t, void *,
                                                                  void *, void *, const HostServices *,
                                                                  int32_t *) {
  asm(R"(
    pushl %ebp
    movl %esp, %ebp
    pushl %esi
    pushl %edi
    andl $-16, %esp
    subl $32, %esp
    leal 12(%ebp), %esi
    movl %esp, %edi
    movl $6, %ecx
    cld
    rep movsl
    movl %esp, %edi
    call *8(%ebp)
    movl %esp, %ecx
    subl %edi, %ecx
    movl 36(%ebp), %edx
    movl %ecx, (%edx)
    leal -8(%ebp), %esp
    popl %edi
    popl %esi
    popl %ebp
    ret
  )");
}
#endif

int32_t checked_call(Routine routine, void *call_ref, uint32_t call_tag, void *arg_list, void *unused4,
                     void *unused5, const HostServices *services) {
#if defined(__i386__)
  int32_t moved = 0;
  const int32_t result = rutinas_cdecl_call(routine, call_ref, call_tag, arg_list, unused4, unused5,
                                            services, &moved);
  if (moved != 0) {
    std::string line = routine_name(routine) + ": the stack pointer came back " +
                       std::to_string(moved < 0 ? -moved : moved) + " bytes " +
                       (moved < 0 ? "lower" : "higher") + " than the call left it";
    if (moved == 24)
      line += ": the routine removed its six parameters itself, as a stdcall routine does (ret $0x18);"
              " the routines must be cdecl, the caller removes them";
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    std::_Exit(STACK_MOVED_EXIT);
  }
  return result;
#else
  // Elsewhere there is one calling convention, and the caller's frame does
  // not depend on the routine's.
  return routine(call_ref, call_tag, arg_list, unused4, unused5, services);
#endif
}

}  // namespace refhost

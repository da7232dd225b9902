// Every call of a routine, checked for the calling convention on 32-bit x86:
// the routines are cdecl, the caller removes the six parameters.  A routine
// that removed them itself (stdcall, ret $0x18) would leave the caller's stack
// pointer 24 bytes off and crash it later, far from the cause; the check
// ends the process at once with a line naming the routine.
#ifndef RUTINAS_CHECKED_CALL_H
#define RUTINAS_CHECKED_CALL_H

#include "rutinas.h"

namespace refhost {

// The exit status of a process whose routine moved the stack pointer: next
// to hostcall's own (0 to 4), apart from those that what runs hostcall gives
// of its own: timeout's 124, the emulated machine's 125, a shell's 126, 127
// and 128 on.
inline constexpr int STACK_MOVED_EXIT = 5;

int32_t checked_call(Routine routine, void *call_ref, uint32_t call_tag, void *arg_list, void *unused4,
                     void *unused5, const HostServices *services);

}  // namespace refhost

#endif

#include "rutinas_exports.h"

#include <type_traits>

#if defined(__i386__)
// Every host calls the routines cdecl and removes the six parameters itself;
// a routine that removed them too (stdcall, ret $0x18) would crash it.
using RutinaCdecl = int32_t(__attribute__((cdecl)) *)(void *, uint32_t, void *, void *, void *,
                                                      const HostServices *);
static_assert(std::is_same_v<Routine, RutinaCdecl>,
              "the routines must be cdecl (caller-cleans) on 32-bit x86: see RM_CALL");
#endif

#define FILA(nombre) {#nombre, nombre, #nombre},
#define CUENTA(nombre) +1

// Constant-initialised and never written: nothing runs at load to build it.
// A host walks it up to the first row whose name is null, and needs no count.
extern "C" constinit const EntryRow RM_EntryPoints[] = {
    LISTA_RUTINAS(FILA)
    {nullptr, nullptr, nullptr},
};

// Three pointer-sized words a row, one row for each routine of the list and
// the end row: on 32-bit x86 the 12 bytes a row that every host reads.
static_assert(sizeof RM_EntryPoints == (0 LISTA_RUTINAS(CUENTA) + 1) * 3 * sizeof(void *),
              "RM_EntryPoints must be a row of three words for each routine of "
              "bridge/lista_rutinas.cmake and the end row");

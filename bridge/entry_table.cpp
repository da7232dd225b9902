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

// The interface header states the table's size to hosts; the build counts it
// from the same list.
static_assert(0 LISTA_RUTINAS(CUENTA) + 1 == RM_ENTRY_ROWS,
              "RM_ENTRY_ROWS in rutinas.h must be the routines of lista_rutinas.cmake and the end row");

// Constant-initialised and never written: nothing runs at load to build it.
// A host walks it up to the first row whose name is null.
extern "C" constinit const EntryRow RM_EntryPoints[RM_ENTRY_ROWS] = {
    LISTA_RUTINAS(FILA)
    {nullptr, nullptr, nullptr},
};

#include "rutinas_exports.h"

#define FILA(nombre) {#nombre, nombre, #nombre}

// Constant-initialised and never written: nothing runs at load to build it.
// A host walks it up to the first row whose name is null.
extern "C" constinit const EntryRow RM_EntryPoints[RM_ENTRY_ROWS] = {
    FILA(RMDLLrand),
    FILA(RMDLL_getcwd),
    FILA(RMDLL_mkdir),
    FILA(RMDLL_chdir),
    FILA(RMDLL_rmdir),
    FILA(RMDLLfecha_val),
    FILA(RMDLLdia_mas),
    FILA(RMDLLdia_menos),
    FILA(RMDLLdif_dias),
    FILA(RMDLLdia_sem),
    {nullptr, nullptr, nullptr},
};

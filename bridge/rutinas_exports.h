// The library's exports: the entry table and the routines it lists.
#ifndef RUTINAS_EXPORTS_H
#define RUTINAS_EXPORTS_H

#include "marco.h"

#define RM_ROUTINE(nombre)                                                                      \
  RM_EXPORT int32_t RM_CALL nombre(void *call_ref, uint32_t call_tag, void *arg_list, void *,     \
                                   void *, const HostServices *services)

extern "C" {
RM_EXPORT extern const EntryRow RM_EntryPoints[RM_ENTRY_ROWS];

RM_ROUTINE(RMDLLrand);
RM_ROUTINE(RMDLL_getcwd);
RM_ROUTINE(RMDLL_mkdir);
RM_ROUTINE(RMDLL_chdir);
RM_ROUTINE(RMDLL_rmdir);
RM_ROUTINE(RMDLLfecha_val);
RM_ROUTINE(RMDLLdia_mas);
RM_ROUTINE(RMDLLdia_menos);
RM_ROUTINE(RMDLLdif_dias);
RM_ROUTINE(RMDLLdia_sem);
}

#endif

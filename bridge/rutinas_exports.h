// The library's exports: the entry table and the routines it lists.
#ifndef RUTINAS_EXPORTS_H
#define RUTINAS_EXPORTS_H

#include "lista_rutinas.h"
#include "marco.h"

#define RM_ROUTINE(nombre)                                                                      \
  RM_EXPORT int32_t RM_CALL nombre(void *call_ref, uint32_t call_tag, void *arg_list, void *,     \
                                   void *, const HostServices *services)

#define DECLARA_RUTINA(nombre) RM_ROUTINE(nombre);

extern "C" {
RM_EXPORT extern const EntryRow RM_EntryPoints[];

LISTA_RUTINAS(DECLARA_RUTINA)
}

#endif

// Thin wrappers over the C runtime: one call each between the host
// operations, whose outcome is never reported.
#include <cstdlib>

#include "crt.h"
#include "rutinas_exports.h"

// The generator is never seeded here: callers get the runtime's sequence.
RM_ROUTINE(RMDLLrand) {
  return marco_rutina(call_ref, call_tag, arg_list, services, [](const Llamada &ll) {
    int32_t valor = std::rand();
    return guarda_entero(ll, -1, RESULTADO, valor);
  });
}

// Position 0: the text that receives the name.  Position 1: its room in
// bytes, NUL included, which the caller vouches for.  A room of 0 or less is
// no room at all, and the text goes back as it came: msvcrt would end the
// process for it, and glibc, which fails a room of 0 with EINVAL, would read
// a negative room as a huge size and write the whole name.  When the name
// does not fit, the C runtime cannot tell it or (on Windows) the code page
// lacks one of its characters, the text goes back empty rather than holding
// whatever it held before, or another folder's name, which would read as a
// name.
RM_ROUTINE(RMDLL_getcwd) {
  return marco_rutina(call_ref, call_tag, arg_list, services, [](const Llamada &ll) {
    char *texto = nullptr;
    int32_t tamano = 0;
    if (!lee_texto_escribible(ll, 0, SIN_CLASE, texto) || !lee_entero(ll, 1, SIN_CLASE, tamano)) return false;
    if (tamano > 0 && !crt_getcwd(texto, tamano)) texto[0] = '\0';
    return guarda_texto(ll, 0, SIN_CLASE, texto);
  });
}

// Position 0: the path.  Nothing is stored.
static bool rutina_directorio(const Llamada &ll, void (*llamada_crt)(const char *)) {
  char *ruta = nullptr;
  if (!lee_texto(ll, 0, RUTA, ruta)) return false;
  llamada_crt(ruta);
  return true;
}

RM_ROUTINE(RMDLL_mkdir) {
  return marco_rutina(call_ref, call_tag, arg_list, services,
                      [](const Llamada &ll) { return rutina_directorio(ll, crt_mkdir); });
}

RM_ROUTINE(RMDLL_chdir) {
  return marco_rutina(call_ref, call_tag, arg_list, services,
                      [](const Llamada &ll) { return rutina_directorio(ll, crt_chdir); });
}

RM_ROUTINE(RMDLL_rmdir) {
  return marco_rutina(call_ref, call_tag, arg_list, services,
                      [](const Llamada &ll) { return rutina_directorio(ll, crt_rmdir); });
}

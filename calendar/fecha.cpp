// The routine that validates a packed date; the calendar rules and the
// conversions themselves are inline in fecha.h.
#include "fecha.h"

#include "rutinas_exports.h"

// Position 0: the packed date, read only.  Position 1: fetched before it is
// stored (its value is not used) and stored back as the validity flag.
RM_ROUTINE(RMDLLfecha_val) {
  return marco_rutina(call_ref, call_tag, arg_list, services, [](const Llamada &ll) {
    int32_t fecha = 0, bandera = 0;
    if (!lee_entero(ll, 0, CALENDARIO, fecha) || !lee_entero(ll, 1, CALENDARIO, bandera)) return false;
    bandera = fecha_val(fecha) ? 1 : 0;
    return guarda_entero(ll, 1, CALENDARIO, bandera);
  });
}

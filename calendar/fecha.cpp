// Packed dates and the routine that validates them; the calendar rules
// themselves are inline in fecha.h.
#include "fecha.h"

#include "rutinas_exports.h"

int32_t une_fecha(Fecha f, int32_t *fecha) {
  // Computed in 64 bits: a record can lie beyond what 32 bits hold (the day
  // after the last one of year 214748), and that must not overflow.
  const int64_t empaquetada = int64_t{f.anio} * 10000 + int64_t{f.mes} * 100 + f.dia;
  if (empaquetada >= INT32_MIN && empaquetada <= INT32_MAX) *fecha = static_cast<int32_t>(empaquetada);
  return 0;
}

// Position 0: the packed date, read only.  Position 1: fetched before it is
// stored (its value is not used) and stored back as the validity flag.
RM_ROUTINE(RMDLLfecha_val) {
  return marco_rutina(call_ref, call_tag, arg_list, services, [](const Llamada &ll) {
    int32_t fecha = 0, bandera = 0;
    int32_t *fecha_ptr = &fecha, *bandera_ptr = &bandera;
    if (!lee_entero(ll, 0, FLAGS_CALENDARIO_LEE, &fecha_ptr)) return false;
    if (!lee_entero(ll, 1, FLAGS_CALENDARIO_LEE, &bandera_ptr)) return false;
    fecha_val(fecha, bandera_ptr);
    return guarda_entero(ll, 1, FLAGS_CALENDARIO_GUARDA, bandera_ptr);
  });
}

// The day difference: the number of next-day steps from the earlier date that
// do not pass the later one, computed in constant time.
#include "fecha.h"
#include "rutinas_exports.h"

int32_t dif_dias(int32_t primera, int32_t segunda, int32_t *resultado) {
  int32_t primera_valida = 0, segunda_valida = 0;
  fecha_val(primera, &primera_valida);
  fecha_val(segunda, &segunda_valida);
  if (!primera_valida || !segunda_valida) return 0;
  // Valid packed dates are positive, so the integers' order is the dates'.
  if (primera > segunda) {
    const int32_t t = primera;
    primera = segunda;
    segunda = t;
  }
  Fecha desde, hasta;
  separa_fecha(primera, &desde);
  separa_fecha(segunda, &hasta);
  *resultado = dias_entre(desde, hasta);
  return 0;
}

// Positions 0 and 1: the two dates, read only.  Position 2: the result,
// stored back as it came when a date is invalid.
RM_ROUTINE(RMDLLdif_dias) {
  return marco_rutina(call_ref, call_tag, arg_list, services, [](const Llamada &ll) {
    int32_t primera = 0, segunda = 0, dias = 0;
    int32_t *primera_ptr = &primera, *segunda_ptr = &segunda, *dias_ptr = &dias;
    if (!lee_entero(ll, 0, FLAGS_LEE_CALENDARIO, &primera_ptr)) return false;
    if (!lee_entero(ll, 1, FLAGS_LEE_CALENDARIO, &segunda_ptr)) return false;
    if (!lee_entero(ll, 2, FLAGS_LEE_CALENDARIO, &dias_ptr)) return false;
    dif_dias(primera, segunda, dias_ptr);
    return guarda_entero(ll, 2, FLAGS_GUARDA_CALENDARIO, dias_ptr);
  });
}

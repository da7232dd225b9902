// The day difference: the number of next-day steps from the earlier date that
// do not pass the later one, computed in constant time.
#include "fecha.h"
#include "rutinas_exports.h"

int32_t dif_dias(int32_t primera, int32_t segunda) {
  const Fecha a = separa_fecha(primera), b = separa_fecha(segunda);
  if (!valida_fecha(a) || !valida_fecha(b)) return SIN_CUENTA;
  // Valid packed dates are positive, so the integers' order is the dates'.
  const bool en_orden = primera <= segunda;
  return dias_entre(en_orden ? a : b, en_orden ? b : a);
}

// Positions 0 and 1: the two dates, read only.  Position 2: the result,
// stored back as it came when a date is invalid.
RM_ROUTINE(RMDLLdif_dias) {
  return marco_rutina(call_ref, call_tag, arg_list, services, [](const Llamada &ll) {
    int32_t primera = 0, segunda = 0, dias = 0;
    if (!lee_entero(ll, 0, CALENDARIO, primera) || !lee_entero(ll, 1, CALENDARIO, segunda) ||
        !lee_entero(ll, 2, CALENDARIO, dias))
      return false;
    const int32_t cuenta = dif_dias(primera, segunda);
    if (cuenta != SIN_CUENTA) dias = cuenta;
    return guarda_entero(ll, 2, CALENDARIO, dias);
  });
}

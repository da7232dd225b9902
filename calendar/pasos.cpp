// Day stepping.
#include "fecha.h"
#include "rutinas_exports.h"

// The record stays in registers from the split to the compose: the step is
// inline and takes and gives it by value.  Handed to an out-of-line step
// through memory, its fields would be stored one by one and read back as one
// wider word, which must wait for both stores.
//
// The step of a valid date lands on a valid record.  The only ones with no
// packed form lie beyond year 214748, which une_fecha refuses, and in year -1,
// before the first day of year 0, whose packed form names no day: from both
// the date stays as it is.
int32_t dia_mas(int32_t fecha) {
  if (!fecha_val(fecha)) return fecha;
  const Empaquetada siguiente = une_fecha(siguiente_dia(separa_fecha(fecha)));
  return siguiente.cabe ? siguiente.fecha : fecha;
}

int32_t dia_menos(int32_t fecha) {
  if (!fecha_val(fecha)) return fecha;
  const Fecha anterior = anterior_dia(separa_fecha(fecha));
  return anterior.anio >= 0 ? une_fecha(anterior).fecha : fecha;  // below the date, so it fits
}

// Position 0: the packed date, replaced by the next or the previous day.
static bool rutina_paso(const Llamada &ll, int32_t (*mueve)(int32_t)) {
  int32_t fecha = 0;
  if (!lee_entero(ll, 0, CALENDARIO, fecha)) return false;
  fecha = mueve(fecha);
  return guarda_entero(ll, 0, CALENDARIO, fecha);
}

RM_ROUTINE(RMDLLdia_mas) {
  return marco_rutina(call_ref, call_tag, arg_list, services,
                      [](const Llamada &ll) { return rutina_paso(ll, dia_mas); });
}

RM_ROUTINE(RMDLLdia_menos) {
  return marco_rutina(call_ref, call_tag, arg_list, services,
                      [](const Llamada &ll) { return rutina_paso(ll, dia_menos); });
}

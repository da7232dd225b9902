// The day difference: as many whole-year steps as fit, then single days.
#include "fecha.h"
#include "rutinas_exports.h"

int32_t dias_anios(Fecha *desde, Fecha hasta) {
  int32_t cuenta = 0;
  desde->anio = desde->anio + 1;
  while (!fecha_mayor(*desde, hasta)) {
    // A step that lands after February spans the landing year's 29 February;
    // one that lands in January or February spans the year before's.
    if (es_bisiesto(*desde) && desde->mes > 2) {
      cuenta += 366;
    } else {
      desde->anio = desde->anio - 1;
      const int32_t anterior_bisiesto = es_bisiesto(*desde);
      desde->anio = desde->anio + 1;
      cuenta += anterior_bisiesto && desde->mes <= 2 ? 366 : 365;
    }
    desde->anio = desde->anio + 1;
  }
  desde->anio = desde->anio - 1;
  return cuenta;
}

int32_t dias_sueltos(Fecha *desde, Fecha hasta) {
  // The starting record counts as one date even when the whole-year steps
  // left it on a 29 February that its year lacks.
  int32_t cuenta = 0;
  while (!fecha_mayor(*desde, hasta)) {
    cuenta += 1;
    siguiente_dia(desde);
  }
  return cuenta - 1;
}

int32_t dias_entre(Fecha desde, Fecha hasta) {
  const int32_t anios = dias_anios(&desde, hasta);
  return anios + dias_sueltos(&desde, hasta);
}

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
    if (!lee_entero(ll, 0, FLAGS_CALENDARIO_LEE, &primera_ptr)) return false;
    if (!lee_entero(ll, 1, FLAGS_CALENDARIO_LEE, &segunda_ptr)) return false;
    if (!lee_entero(ll, 2, FLAGS_CALENDARIO_LEE, &dias_ptr)) return false;
    dif_dias(primera, segunda, dias_ptr);
    return guarda_entero(ll, 2, FLAGS_CALENDARIO_GUARDA, dias_ptr);
  });
}

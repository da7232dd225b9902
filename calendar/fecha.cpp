#include "fecha.h"

#include "rutinas_exports.h"

int32_t es_bisiesto(Fecha f) { return f.anio % 4 == 0 ? 1 : 0; }

int32_t largo_mes(Fecha f) {
  switch (f.mes) {
    case 1: case 3: case 5: case 7: case 8: case 10: case 12: return 31;
    case 4: case 6: case 9: case 11: return 30;
    default: return es_bisiesto(f) ? 29 : 28;  // February's rule, for every other month value
  }
}

int32_t valida_fecha(Fecha f, int32_t *flag) {
  *flag = f.dia >= 1 && f.dia <= largo_mes(f) ? 1 : 0;
  return 0;
}

int32_t separa_fecha(int32_t fecha, Fecha *f) {
  // C++ division truncates toward zero, so every field is 0 or of the sign
  // of the packed value: -20070529 splits into -2007, -5, -29.
  f->anio = fecha / 10000;
  const int32_t resto = fecha - f->anio * 10000;
  f->mes = resto / 100;
  f->dia = resto - f->mes * 100;
  return 0;
}

int32_t une_fecha(Fecha f, int32_t *fecha) {
  // Computed in 64 bits: a record can lie beyond what 32 bits hold (the day
  // after the last one of year 214748), and that must not overflow.
  const int64_t empaquetada = int64_t{f.anio} * 10000 + int64_t{f.mes} * 100 + f.dia;
  if (empaquetada >= INT32_MIN && empaquetada <= INT32_MAX) *fecha = static_cast<int32_t>(empaquetada);
  return 0;
}

int32_t fecha_mayor(Fecha a, Fecha b) {
  if (a.anio != b.anio) return a.anio > b.anio ? 1 : 0;
  if (a.mes != b.mes) return a.mes > b.mes ? 1 : 0;
  return a.dia > b.dia ? 1 : 0;
}

int32_t fecha_val(int32_t fecha, int32_t *flag) {
  Fecha f;
  separa_fecha(fecha, &f);
  return valida_fecha(f, flag);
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

// Day stepping.
#include "fecha.h"
#include "rutinas_exports.h"

int32_t siguiente_dia(Fecha *f) {
  int32_t valida = 0;
  do {
    f->dia = f->dia + 1;
    if (f->dia > 31) {
      f->mes = f->mes + 1;
      f->dia = 1;
      if (f->mes > 12) {
        f->anio = f->anio + 1;
        f->mes = 1;
      }
    }
    valida_fecha(*f, &valida);
  } while (!valida);
  return 0;
}

int32_t anterior_dia(Fecha *f) {
  int32_t valida = 0;
  do {
    f->dia = f->dia - 1;
    if (f->dia < 1) {
      f->mes = f->mes - 1;
      f->dia = 31;
      if (f->mes < 1) {
        f->anio = f->anio - 1;
        f->mes = 12;
      }
    }
    valida_fecha(*f, &valida);
  } while (!valida);
  return 0;
}

// Steps a valid packed date with `paso`, and hands the new day back only when
// it is a packed date itself: the day after the last one of year 214748 does
// not fit the packed form, and the day before the first one of year 0 lies in
// year -1, whose packed form is negative and names no day.  Then, as for an
// invalid date, the date comes back unchanged.
static int32_t mueve_fecha(int32_t *fecha, int32_t (*paso)(Fecha *)) {
  int32_t valida = 0;
  fecha_val(*fecha, &valida);
  if (valida) {
    Fecha f;
    separa_fecha(*fecha, &f);
    paso(&f);
    int32_t nueva = *fecha;
    une_fecha(f, &nueva);
    fecha_val(nueva, &valida);
    if (valida) *fecha = nueva;
  }
  return 0;
}

int32_t dia_mas(int32_t *fecha) { return mueve_fecha(fecha, siguiente_dia); }
int32_t dia_menos(int32_t *fecha) { return mueve_fecha(fecha, anterior_dia); }

// Position 0: the packed date, replaced by the next or the previous day.
static bool rutina_paso(const Llamada &ll, int32_t (*mueve)(int32_t *)) {
  int32_t fecha = 0;
  int32_t *value_ptr = &fecha;
  if (!lee_entero(ll, 0, FLAGS_CALENDARIO_LEE, &value_ptr)) return false;
  mueve(value_ptr);
  return guarda_entero(ll, 0, FLAGS_CALENDARIO_GUARDA, value_ptr);
}

RM_ROUTINE(RMDLLdia_mas) {
  return marco_rutina(call_ref, call_tag, arg_list, services,
                      [](const Llamada &ll) { return rutina_paso(ll, dia_mas); });
}

RM_ROUTINE(RMDLLdia_menos) {
  return marco_rutina(call_ref, call_tag, arg_list, services,
                      [](const Llamada &ll) { return rutina_paso(ll, dia_menos); });
}

// The day difference: as many whole-year steps as fit, then single days.
#include "fecha.h"
#include "rutinas_exports.h"

// The k-th whole-year step lands on (anio + k, mes, dia).  The steps that
// fit are those not after hasta: up to the gap between the years, one fewer
// when the month and day lie past hasta's.  Each step counts 365, and 366
// when the year holding the 29 February it spans is a leap year: the landing
// year after February, the year before it in January or February.  So the
// leap days are the multiples of four in a run of consecutive years.
// From month 0 or 13 to 99 no step is taken: it would land on that month of a
// later year, which the next-day walk never enters (it goes on from 1 January),
// and the count would no longer be the number of next-day steps.
int32_t dias_anios(Fecha *desde, Fecha hasta) {
  if (desde->mes < 1 || desde->mes > 12) return 0;
  const Fecha dia{0, desde->mes, desde->dia}, dia_hasta{0, hasta.mes, hasta.dia};
  const int32_t pasos = hasta.anio - desde->anio - fecha_mayor(dia, dia_hasta);
  if (pasos <= 0) return 0;
  const int32_t antes_del_primero = desde->mes > 2 ? desde->anio : desde->anio - 1;
  // Multiples of four in (antes_del_primero, antes_del_primero + pasos]; C++20
  // shifts a negative value rounding down, as the year before year 0 needs.
  const int32_t bisiestos = ((antes_del_primero + pasos) >> 2) - (antes_del_primero >> 2);
  desde->anio = desde->anio + pasos;
  return 365 * pasos + bisiestos;
}

// Days from 1 March of year 0, for months 1 to 12.  Years counted from March
// end on their leap day, so the days before a month follow from one formula
// (153 * m + 2) / 5, March being m = 0, and the leap days before a year are a
// quarter of the years.
static int32_t dia_serial(Fecha f) {
  const int32_t anio = f.mes > 2 ? f.anio : f.anio - 1;
  const int32_t mes = f.mes > 2 ? f.mes - 3 : f.mes + 9;
  return 365 * anio + (anio >> 2) + (153 * mes + 2) / 5 + f.dia - 1;
}

// The last day of months 1 to 12 that a walk reaches on its way to hasta:
// hasta itself in months 1 to 12; the 31 December before it for month 0,
// which the walk never enters; its year's 31 December for a month above 12.
static Fecha ultimo_alcanzado(Fecha hasta) {
  if (hasta.mes >= 1 && hasta.mes <= 12) return hasta;
  return Fecha{hasta.mes < 1 ? hasta.anio - 1 : hasta.anio, 12, 31};
}

// The walk counts every day it passes up to hasta, less one.  A start that
// names no day (29 February of a common year, where whole-year steps from a
// leap year leave it) is not a day: the whole-year steps have already counted
// up to the day after it, so it adds nothing.  A start outside months 1 to
// 12, or on such a missing day, first finishes its month and goes on to the
// 1st of the next: of the next year after a month of 12 or more, January of
// the same year after month 0.  From a valid day of months 1 to 12 every step
// is one serial day, up to the last such day not after hasta; the walk then
// stops on the day after it, which it leaves in *desde when desde is given.
static int32_t cuenta_sueltos(Fecha dia, Fecha hasta, Fecha *desde) {
  if (fecha_mayor(dia, hasta)) return -1;
  int32_t cuenta = 0;
  const int32_t largo = largo_mes(dia);
  if (dia.mes < 1 || dia.mes > 12 || dia.dia > largo) {
    if (dia.anio == hasta.anio && dia.mes == hasta.mes) {  // both in one month: dia is a day
      if (desde) {
        *desde = hasta;
        siguiente_dia(desde);
      }
      return hasta.dia - dia.dia;
    }
    cuenta = dia.dia <= largo ? largo - dia.dia + 1 : 0;
    if (dia.mes >= 12) {
      dia.anio = dia.anio + 1;
      dia.mes = 1;
    } else {
      dia.mes = dia.mes + 1;
    }
    dia.dia = 1;
    if (fecha_mayor(dia, hasta)) {
      if (desde) *desde = dia;
      return cuenta - 1;
    }
  }
  const Fecha ultimo = ultimo_alcanzado(hasta);
  if (desde) {
    *desde = ultimo;
    siguiente_dia(desde);
  }
  return cuenta + dia_serial(ultimo) - dia_serial(dia);
}

int32_t dias_sueltos(Fecha *desde, Fecha hasta) { return cuenta_sueltos(*desde, hasta, desde); }

int32_t dias_entre(Fecha desde, Fecha hasta) {
  const int32_t anios = dias_anios(&desde, hasta);
  return anios + cuenta_sueltos(desde, hasta, nullptr);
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
  // From a day of months 1 to 12 the whole-year steps move one serial year
  // each, leap day included, and land on the serial day the walk goes on
  // from, 1 March where they leave a 29 February that is no day: together
  // they count the serial days up to the last day the walk reaches.  A start
  // in month 0 or above 12 takes no whole-year step: it counts the rest of
  // its month, then goes on from the 1 January after it.
  *resultado = desde.mes >= 1 && desde.mes <= 12 ? dia_serial(ultimo_alcanzado(hasta)) - dia_serial(desde)
                                                 : dias_entre(desde, hasta);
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

// Dates in two forms: the packed date, one 32-bit integer read as YYYYMMDD
// (anio * 10000 + mes * 100 + dia), in which calling programs hand dates over;
// and the Fecha record, on which every calendar operation works.
//
// The calendar: every year divisible by four is a leap year, with no century
// exception; months 1, 3, 5, 7, 8, 10 and 12 have 31 days, 4, 6, 9 and 11
// have 30, and every other month value (2, but also 0, 13 to 99 and negative
// ones) has February's 28 or 29.  No year is refused.
#ifndef RUTINAS_FECHA_H
#define RUTINAS_FECHA_H

#include <cstdint>

struct Fecha {
  int32_t anio;
  int32_t mes;
  int32_t dia;
};

// The rules are small and every count asks them several times: they are
// defined here so that each caller's copy can be inlined.

// 1 when anio is a multiple of four, 0 otherwise.
inline int32_t es_bisiesto(Fecha f) { return f.anio % 4 == 0 ? 1 : 0; }

// The days of the record's month: 31, 30, or February's 28 or 29 for every
// other month value.
inline int32_t largo_mes(Fecha f) {
  switch (f.mes) {
    case 1: case 3: case 5: case 7: case 8: case 10: case 12: return 31;
    case 4: case 6: case 9: case 11: return 30;
    default: return es_bisiesto(f) ? 29 : 28;
  }
}

// Whether the record names a day of this calendar.
inline bool valida_fecha(Fecha f) { return f.dia >= 1 && f.dia <= largo_mes(f); }

// Splits a packed date by division truncated toward zero; every value splits:
// -20070529 splits into -2007, -5, -29.
inline Fecha separa_fecha(int32_t fecha) {
  const int32_t anio = fecha / 10000;
  const int32_t resto = fecha - anio * 10000;
  const int32_t mes = resto / 100;
  return Fecha{anio, mes, resto - mes * 100};
}

// A packed date, or none for a record whose packed value does not fit in 32
// bits: then cabe is false and fecha means nothing.
struct Empaquetada {
  bool cabe;
  int32_t fecha;
};

// Composes the packed date, in 64 bits: a record can lie beyond what 32 bits
// hold (the day after the last one of year 214748), and that must not
// overflow.  Composing the split gives every 32-bit value back.
inline Empaquetada une_fecha(Fecha f) {
  const int64_t empaquetada = int64_t{f.anio} * 10000 + int64_t{f.mes} * 100 + f.dia;
  return Empaquetada{empaquetada >= INT32_MIN && empaquetada <= INT32_MAX, static_cast<int32_t>(empaquetada)};
}

inline bool fecha_val(int32_t fecha) { return valida_fecha(separa_fecha(fecha)); }

// Day stepping, of valid records (the packed steps validate first), inline so
// that the packed steps keep the record in registers.  The walk of day
// numbers up to 31 and months up to 12 that stops at the first valid record,
// taken in one step: the next day within the month, and past the month's
// last day the 1st of the month after, where after 12 and every month above
// it comes January of the next year.
inline Fecha siguiente_dia(Fecha f) {
  if (f.dia < largo_mes(f)) return Fecha{f.anio, f.mes, f.dia + 1};
  if (f.mes < 12) return Fecha{f.anio, f.mes + 1, 1};
  return Fecha{f.anio + 1, 1, 1};
}

// The same walk backward: the day before, and from day 1 the last day of the
// month before, where before January and before month 0 comes 31 December of
// the year before.
inline Fecha anterior_dia(Fecha f) {
  if (f.dia > 1) return Fecha{f.anio, f.mes, f.dia - 1};
  if (f.mes > 1) {
    f.mes = f.mes - 1;
    f.dia = largo_mes(f);
    return f;
  }
  return Fecha{f.anio - 1, 12, 31};
}

// The next or previous day of a packed date; a date that does not validate,
// or whose next or previous day is no packed date (beyond year 214748,
// before year 0), comes back as it is.
int32_t dia_mas(int32_t fecha);
int32_t dia_menos(int32_t fecha);

// The day difference, in constant time.

// Days from 1 March of year 0, for months 1 to 12.  Years counted from March
// end on their leap day, so the days before a month follow from one formula
// (153 * m + 2) / 5, March being m = 0, and the leap days before a year are a
// quarter of the years.  anio is -1 at the lowest, for January and February of
// year 0 (and the 31 December before them, which month 0 of year 0 reaches):
// there anio >> 2 is the floor of anio / 4, -1, as the count needs, since the
// year from 1 March of year -1 holds year 0's 29 February; anio / 4 would
// truncate to 0.  C++20 defines >> of a negative value as that floor.
inline int32_t dia_serial(Fecha f) {
  const int32_t anio = f.mes > 2 ? f.anio : f.anio - 1;
  const int32_t mes = f.mes > 2 ? f.mes - 3 : f.mes + 9;
  return 365 * anio + (anio >> 2) + (153 * mes + 2) / 5 + f.dia - 1;
}

// The last day of months 1 to 12 that the next-day walk reaches at or before
// f: f itself in months 1 to 12; for month 0, which lies before January, the
// 31 December of the year before; for a month above 12, its year's 31 December.
inline Fecha ultimo_alcanzado(Fecha f) {
  if (f.mes >= 1 && f.mes <= 12) return f;
  return Fecha{f.mes < 1 ? f.anio - 1 : f.anio, 12, 31};
}

// The number of next-day steps from desde that do not pass hasta, for records
// split from valid packed dates, desde not after hasta.
//
// From a day of months 1 to 12 the walk never leaves those months and passes
// every day in order, so its steps are serial days.  A month 0 or 13 to 99 it
// enters only from that month's own days: it finishes the month and goes on
// to 1 January (of its year after month 0, of the next year after a month
// above 12), the serial day after ultimo_alcanzado of the month.  So a later
// date counts up to its ultimo_alcanzado, the last day of months 1 to 12 that
// the walk reaches without passing it; and a start in such a month adds the
// rest of its month, up to its last day, one step short of that 1 January, or
// up to hasta when both lie in that month.
inline int32_t dias_entre(Fecha desde, Fecha hasta) {
  const int32_t hasta_serial = dia_serial(ultimo_alcanzado(hasta));
  if (desde.mes >= 1 && desde.mes <= 12) return hasta_serial - dia_serial(desde);
  const int32_t fin = desde.anio == hasta.anio && desde.mes == hasta.mes ? hasta.dia : largo_mes(desde);
  return hasta_serial - dia_serial(ultimo_alcanzado(desde)) + fin - desde.dia;
}

// The number of days between two packed dates, in either order, when both are
// valid; SIN_CUENTA otherwise, which no count can be.
inline constexpr int32_t SIN_CUENTA = -1;
int32_t dif_dias(int32_t primera, int32_t segunda);

// Weekday names, counted from a Sunday.
inline constexpr int32_t FECHA_REFERENCIA = 19990801;
extern const char *const nombres_dia[7];
// The Spanish name of the weekday, NUL-terminated: 10 bytes for Miércoles, 8
// for every other name; none (a null pointer) for a date that does not
// validate.
const char *dia_sem(int32_t fecha);

#endif

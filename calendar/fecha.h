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

// 1 when anio is a multiple of four, 0 otherwise.
int32_t es_bisiesto(Fecha f);
// Writes 1 to *flag when the record names a day of this calendar, 0 otherwise.
int32_t valida_fecha(Fecha f, int32_t *flag);
// Splits a packed date by division truncated toward zero; every value splits.
int32_t separa_fecha(int32_t fecha, Fecha *f);
// Composes the packed date into *fecha.  A record whose packed value does not
// fit in 32 bits leaves *fecha as it was.
int32_t une_fecha(Fecha f, int32_t *fecha);
// 1 when a lies strictly after b (year, then month, then day), 0 otherwise.
int32_t fecha_mayor(Fecha a, Fecha b);
// valida_fecha on the split of a packed date.
int32_t fecha_val(int32_t fecha, int32_t *flag);

#endif

// The calendar as a reader states it, from the month lengths: the next-day
// walk, the previous day, the count as the number of next-day steps, and a
// weekday as the walk's position counted in weeks from a Sunday.  Slow and
// obviously right; nothing here is taken from the library's code.
#ifndef RUTINAS_TESTS_PASEO_H
#define RUTINAS_TESTS_PASEO_H

#include <cstdint>
#include <string>

#include "fecha.h"
#include "referencia.h"

namespace paseo {

inline bool valida(Fecha f) { return f.dia >= 1 && f.dia <= referencia::dias_del_mes(f.anio, f.mes); }

inline bool mayor(Fecha a, Fecha b) {
  if (a.anio != b.anio) return a.anio > b.anio;
  if (a.mes != b.mes) return a.mes > b.mes;
  return a.dia > b.dia;
}

// The next day of a valid record: the next day of its month, else day 1 of
// the month after, where the month after 11 is 12, after month 0 the January
// of the same year, after 12 and after every month above it the January of
// the next year.
inline void siguiente(Fecha *f) {
  if (f->dia < referencia::dias_del_mes(f->anio, f->mes)) {
    f->dia += 1;
  } else if (f->mes >= 1 && f->mes <= 11) {
    *f = {f->anio, f->mes + 1, 1};
  } else {
    *f = {f->mes == 0 ? f->anio : f->anio + 1, 1, 1};
  }
}

// The previous day of a valid record: the day before in its month, else the
// last day of the month before, where before January and before month 0 lies
// 31 December of the year before, and before month 13 its year's December.
inline void anterior(Fecha *f) {
  if (f->dia > 1) {
    f->dia -= 1;
  } else if (f->mes <= 1) {
    *f = {f->anio - 1, 12, 31};
  } else {
    *f = {f->anio, f->mes - 1, referencia::dias_del_mes(f->anio, f->mes - 1)};
  }
}

// The number of next-day steps from desde that do not pass hasta.
inline int32_t pasos(Fecha desde, Fecha hasta) {
  int32_t n = 0;
  for (siguiente(&desde); !mayor(desde, hasta); siguiente(&desde)) ++n;
  return n;
}

// The same count for any span, quicker: from 1 January the walk reaches the
// next 1 January after the days of the year, never entering month 0 or 13 to
// 99, so it crosses whole years from there and walks single days around them.
inline int32_t cuenta(Fecha desde, Fecha hasta) {
  int32_t n = 0;
  for (; !(desde.mes == 1 && desde.dia == 1); ++n) {
    if (mayor(desde, hasta)) return n - 1;
    siguiente(&desde);
  }
  for (; !mayor({desde.anio + 1, 1, 1}, hasta); ++desde.anio) n += referencia::bisiesto(desde.anio) ? 366 : 365;
  for (; !mayor(desde, hasta); ++n) siguiente(&desde);
  return n - 1;
}

inline Fecha separa(int32_t fecha) {
  const int32_t anio = fecha / 10000;
  const int32_t resto = fecha - anio * 10000;
  return {anio, resto / 100, resto % 100};
}

// The count between two valid packed dates, in either order.
inline int32_t dif(int32_t primera, int32_t segunda) {
  if (primera > segunda) return cuenta(separa(segunda), separa(primera));
  return cuenta(separa(primera), separa(segunda));
}

// The weekday names, Sunday first, in code page 850.
inline const std::string NOMBRES[7] = {"Domingo", "Lunes  ", "Martes ", "Mi\x82rcoles",
                                       "Jueves ", "Viernes", "S\xA0" "bado "};

// The name of the day that lies `posicion` days after 1 August 1999, a Sunday
// (before it when negative): its position counted in whole weeks.
inline const std::string &nombre_en(int64_t posicion) { return NOMBRES[(posicion % 7 + 7) % 7]; }

// The name of a valid packed date, as far from the Sunday as the count says.
inline const std::string &nombre(int32_t fecha) {
  const int64_t dias = dif(fecha, 19990801);
  return nombre_en(fecha < 19990801 ? -dias : dias);
}

}  // namespace paseo

#endif

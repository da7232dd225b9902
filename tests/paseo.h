// The day difference as plain walks: one pass per whole year, then one call
// of the next-day loop per single day.  Slow and obviously right; the
// library's arithmetic must give the same counts and leave the records where
// these walks leave them.
#ifndef RUTINAS_TESTS_PASEO_H
#define RUTINAS_TESTS_PASEO_H

#include <cstdint>

#include "fecha.h"
#include "referencia.h"

namespace paseo {

inline bool valida(Fecha f) { return f.dia >= 1 && f.dia <= referencia::dias_del_mes(f.anio, f.mes); }

inline bool mayor(Fecha a, Fecha b) {
  if (a.anio != b.anio) return a.anio > b.anio;
  if (a.mes != b.mes) return a.mes > b.mes;
  return a.dia > b.dia;
}

inline void siguiente(Fecha *f) {
  do {
    f->dia += 1;
    if (f->dia > 31) {
      f->mes += 1;
      f->dia = 1;
      if (f->mes > 12) {
        f->anio += 1;
        f->mes = 1;
      }
    }
  } while (!valida(*f));
}

inline void anterior(Fecha *f) {
  do {
    f->dia -= 1;
    if (f->dia < 1) {
      f->mes -= 1;
      f->dia = 31;
      if (f->mes < 1) {
        f->anio -= 1;
        f->mes = 12;
      }
    }
  } while (!valida(*f));
}

// No whole-year step from month 0 or 13 to 99: the walk never enters that
// month of a later year.
inline int32_t anios(Fecha *desde, Fecha hasta) {
  if (desde->mes < 1 || desde->mes > 12) return 0;
  int32_t cuenta = 0;
  desde->anio += 1;
  while (!mayor(*desde, hasta)) {
    if (desde->mes > 2)
      cuenta += referencia::bisiesto(desde->anio) ? 366 : 365;
    else
      cuenta += referencia::bisiesto(desde->anio - 1) ? 366 : 365;
    desde->anio += 1;
  }
  desde->anio -= 1;
  return cuenta;
}

// Every day passed up to hasta, less one; a start that names no day (where
// whole-year steps from 29 February leave it in a common year) is passed but
// not counted.
inline int32_t sueltos(Fecha *desde, Fecha hasta) {
  int32_t cuenta = 0;
  while (!mayor(*desde, hasta)) {
    if (valida(*desde)) cuenta += 1;
    siguiente(desde);
  }
  return cuenta - 1;
}

// The whole count, leaving *desde where the single-day walk would stop.  From
// month 0 or 13 to 99, single days up to the 1 January after it, and on from
// there as from January: whole years, then single days.
inline int32_t cuenta(Fecha *desde, Fecha hasta) {
  int32_t dias = 0;
  for (; desde->mes < 1 || desde->mes > 12; ++dias) {
    if (mayor(*desde, hasta)) return dias - 1;
    siguiente(desde);
  }
  if (mayor(*desde, hasta)) return dias - 1;
  const int32_t a = anios(desde, hasta);
  return dias + a + sueltos(desde, hasta);
}

inline int32_t entre(Fecha desde, Fecha hasta) { return cuenta(&desde, hasta); }

// The number of next-day steps from desde that stay not after hasta: the
// count with no whole-year steps at all, for short spans.
inline int32_t pasos(Fecha desde, Fecha hasta) {
  int32_t n = 0;
  for (siguiente(&desde); !mayor(desde, hasta); siguiente(&desde)) ++n;
  return n;
}

inline Fecha separa(int32_t fecha) {
  const int32_t anio = fecha / 10000;
  const int32_t resto = fecha - anio * 10000;
  return {anio, resto / 100, resto % 100};
}

// The count between two valid packed dates, in either order.
inline int32_t dif(int32_t primera, int32_t segunda) {
  if (primera > segunda) return entre(separa(segunda), separa(primera));
  return entre(separa(primera), separa(segunda));
}

// The index into nombres_dia of a valid packed date.
inline int32_t indice_dia(int32_t fecha) {
  const int32_t resto = dif(fecha, FECHA_REFERENCIA) % 7;
  return fecha < FECHA_REFERENCIA ? 7 - resto : resto;
}

}  // namespace paseo

#endif

// Independent references for the calendar tests.
#ifndef RUTINAS_TESTS_REFERENCIA_H
#define RUTINAS_TESTS_REFERENCIA_H

#include <cstdint>
#include <ostream>

#include "fecha.h"

inline bool operator==(Fecha a, Fecha b) { return a.anio == b.anio && a.mes == b.mes && a.dia == b.dia; }
inline std::ostream &operator<<(std::ostream &os, Fecha f) {
  return os << '(' << f.anio << ", " << f.mes << ", " << f.dia << ')';
}

namespace referencia {

inline int64_t floor_div(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

inline bool bisiesto(int64_t anio) { return floor_div(anio, 4) * 4 == anio; }

inline int32_t dias_del_mes(int64_t anio, int32_t mes) {
  static const int32_t DIAS[13] = {0, 31, 0, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (mes >= 1 && mes <= 12 && mes != 2) return DIAS[mes];
  return bisiesto(anio) ? 29 : 28;
}

// Days from 1 January of year 0 in a Julian-style calendar where every
// multiple of four is a leap year; months 1 to 12 only.
inline int64_t serial(Fecha f) {
  static const int32_t ANTES[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  const int64_t y = f.anio;
  return 365 * y + floor_div(y + 3, 4) + ANTES[f.mes - 1] + (f.mes > 2 && bisiesto(y)) + f.dia - 1;
}

inline int32_t empaqueta(Fecha f) { return f.anio * 10000 + f.mes * 100 + f.dia; }

// The day count between two dates of months 1 to 12, in either order.
inline int64_t dias(Fecha a, Fecha b) { return serial(a) > serial(b) ? serial(a) - serial(b) : serial(b) - serial(a); }

}  // namespace referencia

#endif

// Every 32-bit value as a packed date.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "referencia.h"

namespace {

struct Cuenta {
  uint64_t vistos = 0, validos = 0, fallos_validez = 0, fallos_vuelta = 0;
  int64_t primer_fallo = INT64_MAX;
};

void comprueba(int32_t v, bool esperado, Cuenta &c) {
  const Empaquetada vuelta = une_fecha(separa_fecha(v));
  const bool valida = fecha_val(v);
  ++c.vistos;
  c.validos += valida;
  if (valida != esperado) ++c.fallos_validez, c.primer_fallo = std::min<int64_t>(c.primer_fallo, v);
  if (!vuelta.cabe || vuelta.fecha != v) ++c.fallos_vuelta, c.primer_fallo = std::min<int64_t>(c.primer_fallo, v);
}

// The values from anio * 10000 up to the next year, in order, with validity
// stated independently: the last two digits name a day of the month that the
// two before them name.  Negative values are never valid.
void recorre(int64_t anio_desde, int64_t anio_hasta, Cuenta &salida) {
  Cuenta c;  // counted locally: threads writing one cache line crawl
  for (int64_t anio = anio_desde; anio < anio_hasta; ++anio)
    for (int32_t mes = 0; mes <= 99; ++mes) {
      const int32_t largo = referencia::dias_del_mes(anio, mes);
      for (int32_t dia = 0; dia <= 99; ++dia) {
        const int64_t v = anio * 10000 + mes * 100 + dia;
        if (v > INT32_MAX) break;
        comprueba(static_cast<int32_t>(v), dia >= 1 && dia <= largo, c);
        if (v > 0) comprueba(static_cast<int32_t>(-v), false, c);
      }
    }
  salida = c;
}

// Valid values by the rules: months 1 to 12 with their lengths, and months
// 0 and 13 to 99 with February's, in years 0 to 214747; in year 214748 only
// what stays at or below 2147483647 (months 0 to 36).
uint64_t validos_por_las_reglas() {
  uint64_t n = 0;
  for (int64_t anio = 0; anio <= 214748; ++anio)
    for (int32_t mes = 0; mes <= 99; ++mes)
      for (int32_t dia = 1; dia <= referencia::dias_del_mes(anio, mes); ++dia)
        n += anio * 10000 + mes * 100 + dia <= INT32_MAX;
  return n;
}

TEST(TodosLosValores, ValiditySplitAndComposeOverAll2To32Values) {
  const unsigned hilos = std::max(2u, std::thread::hardware_concurrency());
  const int64_t anios = 214749;  // 0 to 214748 and, negated, down to INT32_MIN + 1
  std::vector<Cuenta> cuentas(hilos);
  std::vector<std::thread> t;
  for (unsigned i = 0; i < hilos; ++i)
    t.emplace_back(recorre, anios * i / hilos, anios * (i + 1) / hilos, std::ref(cuentas[i]));
  for (auto &x : t) x.join();
  comprueba(INT32_MIN, false, cuentas[0]);  // the one value whose negation is out of range
  Cuenta suma;
  for (const Cuenta &c : cuentas) {
    suma.vistos += c.vistos;
    suma.validos += c.validos;
    suma.fallos_validez += c.fallos_validez;
    suma.fallos_vuelta += c.fallos_vuelta;
    suma.primer_fallo = std::min(suma.primer_fallo, c.primer_fallo);
  }
  EXPECT_EQ(suma.fallos_validez, 0u) << "first wrong value " << suma.primer_fallo;
  EXPECT_EQ(suma.fallos_vuelta, 0u) << "first wrong value " << suma.primer_fallo;
  EXPECT_EQ(suma.validos, validos_por_las_reglas());
  // 0, each positive value and its negation, and INT32_MIN: every value once.
  EXPECT_EQ(suma.vistos, uint64_t{1} << 32);

}

}  // namespace

// Every valid date: the stepping, the count and the name of each, against the
// walk stated from the month lengths.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <thread>
#include <vector>

#include "paseo.h"
#include "referencia.h"

namespace {

constexpr int32_t ULTIMO_ANIO = 214748;  // its months 0 to 36 fit the packed form

struct Fallos {
  uint64_t vistas = 0, fallos = 0;
  int32_t primera = 0;  // the first date that failed
  const char *que = "";

  void comprueba(bool bien, int32_t fecha, const char *por) {
    if (bien) return;
    if (fallos++ == 0) primera = fecha, que = por;
  }
};

bool nombre_es(int32_t fecha, int64_t posicion_desde_la_referencia) {
  const char *nombre = dia_sem(fecha);
  return nombre && paseo::nombre_en(posicion_desde_la_referencia) == nombre;
}

// inicio[anio]: the position of anio's 1 January in the next-day walk from
// 101, year 0's, which is its first valid day: a running sum of month lengths.
std::vector<int64_t> inicios() {
  std::vector<int64_t> inicio(ULTIMO_ANIO + 2, 0);
  for (int32_t anio = 0; anio <= ULTIMO_ANIO; ++anio) {
    int64_t dias = 0;
    for (int32_t mes = 1; mes <= 12; ++mes) dias += referencia::dias_del_mes(anio, mes);
    inicio[anio + 1] = inicio[anio] + dias;
  }
  return inicio;
}

void recorre(int32_t desde, int32_t hasta, const std::vector<int64_t> &inicio, int64_t referencia_pos,
             Fallos &salida) {
  Fallos f;  // kept locally: threads writing one cache line crawl
  for (int32_t anio = desde; anio < hasta; ++anio) {
    // The walk's own days, months 1 to 12 in order.
    int64_t posicion = inicio[anio];
    for (int32_t mes = 1; mes <= 12; ++mes) {
      const int32_t largo = referencia::dias_del_mes(anio, mes);
      for (int32_t dia = 1; dia <= largo; ++dia, ++posicion) {
        const int32_t fecha = referencia::empaqueta({anio, mes, dia});
        const bool ultimo = anio == ULTIMO_ANIO && mes == 12 && dia == 31;
        const int32_t siguiente = dia < largo   ? fecha + 1
                                  : mes < 12    ? referencia::empaqueta({anio, mes + 1, 1})
                                  : ultimo      ? fecha  // no packed day after it: it stays
                                                : referencia::empaqueta({anio + 1, 1, 1});
        const int32_t x = dia_mas(fecha);
        f.comprueba(x == siguiente, fecha, "dia_mas");
        if (!ultimo) f.comprueba(dia_menos(x) == fecha, fecha, "dia_menos of the next day");
        f.comprueba(dif_dias(101, fecha) == posicion, fecha, "the count from 101");
        f.comprueba(nombre_es(fecha, posicion - referencia_pos), fecha, "dia_sem");
        ++f.vistas;
      }
    }
    // Months 0 and 13 to 99: the walk enters them only from their own days,
    // finishes them and goes on to a 1 January, of the same year after month
    // 0 and of the next after the others.  From the reference on, the walk
    // passes 31 December just before it and stops there, so every such day
    // after the reference bears that 31 December's name.
    for (int32_t mes = 0; mes <= 99; mes = mes ? mes + 1 : 13) {
      if (anio == ULTIMO_ANIO && mes > 36) break;
      const int32_t largo = referencia::dias_del_mes(anio, mes);
      const int32_t anio_enero = mes == 0 ? anio : anio + 1;
      const bool sin_enero = anio_enero > ULTIMO_ANIO;
      const int32_t enero = sin_enero ? 0 : referencia::empaqueta({anio_enero, 1, 1});
      const int64_t enero_pos = inicio[anio_enero];
      for (int32_t dia = 1; dia <= largo; ++dia) {
        const int32_t fecha = referencia::empaqueta({anio, mes, dia});
        const int32_t pasos = largo - dia + 1;  // steps to that 1 January
        f.comprueba(dia_mas(fecha) == (dia < largo ? fecha + 1 : sin_enero ? fecha : enero), fecha, "dia_mas");
        // Back from day 1: before month 0 lies the December of the year
        // before (none before year 0), before 13 its year's December, and
        // before every later month the one below it.
        const int32_t ayer = dia > 1     ? fecha - 1
                             : mes == 0  ? (anio == 0 ? fecha : referencia::empaqueta({anio - 1, 12, 31}))
                                         : referencia::empaqueta({anio, mes - 1, referencia::dias_del_mes(anio, mes - 1)});
        f.comprueba(dia_menos(fecha) == ayer, fecha, "dia_menos");
        if (!sin_enero) f.comprueba(dif_dias(fecha, enero) == pasos, fecha, "the count to the next 1 January");
        const int64_t posicion = fecha < FECHA_REFERENCIA ? enero_pos - pasos : enero_pos - 1;
        f.comprueba(nombre_es(fecha, posicion - referencia_pos), fecha, "dia_sem");
        ++f.vistas;
      }
    }
  }
  salida = f;
}

TEST(TodasLasFechas, StepCountAndNameOfEveryValidDate) {
  const std::vector<int64_t> inicio = inicios();
  int64_t referencia_pos = inicio[1999];
  for (int32_t mes = 1; mes < 8; ++mes) referencia_pos += referencia::dias_del_mes(1999, mes);

  const unsigned hilos = std::max(2u, std::thread::hardware_concurrency());
  std::vector<Fallos> fallos(hilos);
  std::vector<std::thread> t;
  for (unsigned i = 0; i < hilos; ++i)
    t.emplace_back(recorre, int32_t((ULTIMO_ANIO + 1LL) * i / hilos), int32_t((ULTIMO_ANIO + 1LL) * (i + 1) / hilos),
                   std::cref(inicio), referencia_pos, std::ref(fallos[i]));
  for (auto &x : t) x.join();

  uint64_t vistas = 0;
  for (const Fallos &f : fallos) {
    vistas += f.vistas;
    EXPECT_EQ(f.fallos, 0u) << "first: " << f.primera << ", " << f.que;
  }
  // Every valid packed date once: the valid values of the check of all 2^32.
  uint64_t validas = 0;
  for (int64_t anio = 0; anio <= ULTIMO_ANIO; ++anio)
    for (int32_t mes = 0; mes <= 99; ++mes)
      if (anio * 10000 + mes * 100 <= INT32_MAX) validas += referencia::dias_del_mes(anio, mes);
  EXPECT_EQ(vistas, validas);
}

}  // namespace

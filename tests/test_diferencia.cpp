// The day difference.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>

#include "biblioteca.h"
#include "referencia.h"

namespace {

int32_t dias(int32_t a, int32_t b) {
  int32_t r = -12345;
  dif_dias(a, b, &r);
  return r;
}

TEST(Diferencia, Cases) {
  const int32_t casos[][3] = {
      {20070101, 20071231, 364}, {20070529, 20070529, 0}, {20070528, 20070529, 1},
      {19990301, 20000301, 366}, {20000301, 20010301, 365}, {20000115, 20010115, 366},
      {19990228, 20000229, 366}, {19990301, 20000229, 365}, {19000101, 20000101, 36525},
      {19000228, 19000301, 2},   {21000228, 21000301, 2},   {21000101, 21010101, 366},
      {20000229, 20000301, 1},   {20000229, 20010228, 365}, {20000229, 20010301, 367},
      {20000229, 20040229, 1461}, {20000229, 20040301, 1462}, {20000229, 20050301, 1828},
      {101, 10101, 366},         {20070001, 20070101, 28},  {20071301, 20080101, 28},
      {101, 2147483629, 78437072},
  };
  for (const auto &c : casos) {
    EXPECT_EQ(dias(c[0], c[1]), c[2]) << c[0] << " to " << c[1];
    EXPECT_EQ(dias(c[1], c[0]), c[2]) << c[1] << " to " << c[0];
  }
}

TEST(Diferencia, InvalidDatesWriteNothing) {
  for (int32_t bad : {20070229, 20071331, 0, -1, -20070529, INT32_MIN, 2147483647}) {
    EXPECT_EQ(dias(bad, 20070101), -12345) << bad;
    EXPECT_EQ(dias(20070101, bad), -12345) << bad;
  }
}

// The serial-day difference, plus the extra day that a span from 29 February
// counts when its whole years are not a multiple of four.
int64_t esperado(Fecha a, Fecha b) {
  if (fecha_mayor(a, b)) std::swap(a, b);
  int64_t d = referencia::serial(b) - referencia::serial(a);
  if (a.mes == 2 && a.dia == 29) {
    const int64_t anios = b.anio - a.anio - ((b.mes < 2 || (b.mes == 2 && b.dia < 29)) ? 1 : 0);
    if (anios % 4 != 0) d += 1;
  }
  return d;
}

Fecha al_azar(std::mt19937 &gen, int32_t desde, int32_t hasta) {
  const int32_t anio = std::uniform_int_distribution<int32_t>(desde, hasta)(gen);
  const int32_t mes = std::uniform_int_distribution<int32_t>(1, 12)(gen);
  const int32_t dia = std::uniform_int_distribution<int32_t>(1, referencia::dias_del_mes(anio, mes))(gen);
  return {anio, mes, dia};
}

TEST(Diferencia, AgreesWithSerialDays) {
  std::mt19937 gen(364);
  for (int i = 0; i < 20000; ++i) {
    const Fecha a = al_azar(gen, 0, 214748);
    // Most pairs are near and walk single days; some take many whole years.
    const Fecha b = i % 10 ? al_azar(gen, std::max(0, a.anio - 5), std::min(214748, a.anio + 5))
                           : al_azar(gen, 0, 214748);
    ASSERT_EQ(dias(referencia::empaqueta(a), referencia::empaqueta(b)), esperado(a, b))
        << referencia::empaqueta(a) << " to " << referencia::empaqueta(b);
  }
  // Every 29 February start in a few leap years, to every day of 9 years on.
  for (int32_t anio : {0, 1896, 2000}) {
    const Fecha a{anio, 2, 29};
    for (int32_t y = anio; y <= anio + 9; ++y)
      for (int32_t m = 1; m <= 12; ++m)
        for (int32_t d = 1; d <= referencia::dias_del_mes(y, m); ++d) {
          const Fecha b{y, m, d};
          ASSERT_EQ(dias(referencia::empaqueta(a), referencia::empaqueta(b)), esperado(a, b))
              << referencia::empaqueta(b);
        }
  }
}

TEST(Diferencia, RoutineStoresTheCountOrTheResultAsItCame) {
  const struct { int32_t a, b, antes, despues; } casos[] = {
      {20070101, 20071231, 0, 364}, {20071231, 20070101, 99, 364},
      {20070229, 20070101, 99, 99}, {20070101, -5, INT32_MIN, INT32_MIN},
  };
  for (const auto &c : casos) {
    refhost::Host h;
    h.add_integer(c.a);
    h.add_integer(c.b);
    h.add_integer(c.antes);
    EXPECT_EQ(h.call(rutina("RMDLLdif_dias")), 0);
    EXPECT_EQ(std::vector<int32_t>({h.integer(0), h.integer(1), h.integer(2)}),
              std::vector<int32_t>({c.a, c.b, c.despues}));
  }
}

TEST(Diferencia, FailedFetchOfTheResultCountsNothing) {
  refhost::Host h;
  h.add_integer(20070101);
  h.add_integer(20071231);
  h.add_integer(7);
  h.fail_at(3);
  EXPECT_EQ(h.call(rutina("RMDLLdif_dias")), 1);
  EXPECT_EQ(h.integer(2), 7);
}

}  // namespace

// The day difference.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <string>
#include <vector>

#include "paseo.h"
#include "referencia.h"

namespace {

TEST(Diferencia, Cases) {
  const int32_t casos[][3] = {
      {20070101, 20071231, 364}, {20070529, 20070529, 0}, {20070528, 20070529, 1},
      {19990301, 20000301, 366}, {20000301, 20010301, 365}, {20000115, 20010115, 366},
      {19990228, 20000229, 366}, {19990301, 20000229, 365}, {19000101, 20000101, 36525},
      {19000228, 19000301, 2},   {21000228, 21000301, 2},   {21000101, 21010101, 366},
      {20000229, 20000301, 1},   {20000229, 20010228, 365}, {20000229, 20010301, 366},
      {20000228, 20010301, 367}, {20000229, 20040229, 1461}, {20000229, 20040301, 1462},
      {20000229, 20050301, 1827}, {19960229, 19990801, 1249}, {20000229, 20011315, 671},
      {101, 10101, 366},         {20070001, 20070101, 28},  {20071301, 20080101, 28},
      {101, 2147483629, 78437072},
  };
  for (const auto &c : casos) {
    EXPECT_EQ(dif_dias(c[0], c[1]), c[2]) << c[0] << " to " << c[1];
    EXPECT_EQ(dif_dias(c[1], c[0]), c[2]) << c[1] << " to " << c[0];
  }
}

TEST(Diferencia, InvalidDatesGiveNoCount) {
  for (int32_t bad : {20070229, 20071331, 0, -1, -20070529, INT32_MIN, 2147483647}) {
    EXPECT_EQ(dif_dias(bad, 20070101), SIN_CUENTA) << bad;
    EXPECT_EQ(dif_dias(20070101, bad), SIN_CUENTA) << bad;
    EXPECT_EQ(dif_dias(bad, bad), SIN_CUENTA) << bad;
  }
}

Fecha al_azar(std::mt19937 &gen, int32_t desde, int32_t hasta, int32_t ultimo_mes = 12) {
  const int32_t anio = std::uniform_int_distribution<int32_t>(desde, hasta)(gen);
  const int32_t mes = std::uniform_int_distribution<int32_t>(ultimo_mes > 12 ? 0 : 1, ultimo_mes)(gen);
  const int32_t dia = std::uniform_int_distribution<int32_t>(1, referencia::dias_del_mes(anio, mes))(gen);
  return {anio, mes, dia};
}

// A near partner of a, within five years either way.
Fecha cerca(std::mt19937 &gen, Fecha a, int32_t ultimo_mes = 12) {
  return al_azar(gen, std::max(0, a.anio - 5), std::min(214748, a.anio + 5), ultimo_mes);
}

TEST(Diferencia, AgreesWithSerialDays) {
  std::mt19937 gen(364);
  for (int i = 0; i < 200000; ++i) {
    const Fecha a = al_azar(gen, 0, 214748);
    const Fecha b = i % 4 ? cerca(gen, a) : al_azar(gen, 0, 214748);
    ASSERT_EQ(dif_dias(referencia::empaqueta(a), referencia::empaqueta(b)), referencia::dias(a, b))
        << referencia::empaqueta(a) << " to " << referencia::empaqueta(b);
  }
  // Every 29 February start in a few leap years, to every day of 9 years on.
  for (int32_t anio : {0, 1896, 2000}) {
    const Fecha a{anio, 2, 29};
    for (int32_t y = anio; y <= anio + 9; ++y)
      for (int32_t m = 1; m <= 12; ++m)
        for (int32_t d = 1; d <= referencia::dias_del_mes(y, m); ++d) {
          const Fecha b{y, m, d};
          ASSERT_EQ(dif_dias(referencia::empaqueta(a), referencia::empaqueta(b)), referencia::dias(a, b))
              << referencia::empaqueta(b);
        }
  }
}

// Every month value with its first day and the days around its end.
std::vector<Fecha> bordes(int32_t anio, const std::vector<int32_t> &meses) {
  std::vector<Fecha> v;
  for (int32_t mes : meses)
    for (int32_t dia : {1, 27, 28, 29, 30, 31})
      if (paseo::valida({anio, mes, dia})) v.push_back({anio, mes, dia});
  return v;
}

// The count between records, from every month value's edges to the edges of
// the months around it and of the outside months up to nine years on.
TEST(Diferencia, CountsAsTheWalkAcrossMonthEdges) {
  std::vector<int32_t> todos(100);
  for (int32_t m = 0; m < 100; ++m) todos[m] = m;
  int fallos = 0;
  // Year 0 and one year of each residue modulo four.
  for (int32_t anio : {0, 2000, 2001, 2002, 2003}) {
    for (const Fecha &desde : bordes(anio, todos))
      for (int32_t anios = 0; anios <= 9; ++anios) {
        // February's neighbours, the year's ends, the outside months and the
        // start's own month and its neighbours.
        const int32_t m = desde.mes;
        for (const Fecha &hasta : bordes(anio + anios, {0, 1, 2, 3, 12, 13, 99, std::max(0, m - 1), m,
                                                        std::min(99, m + 1)})) {
          if (paseo::mayor(desde, hasta)) continue;
          const int32_t esperado = paseo::cuenta(desde, hasta);
          if (dias_entre(desde, hasta) != esperado) {
            ADD_FAILURE() << "dias_entre " << dias_entre(desde, hasta) << ", the walk " << esperado
                          << " from " << desde << " to " << hasta;
            ASSERT_LT(++fallos, 10);
          }
        }
      }
  }
}

// Every valid date of a window that holds months 0, 1 to 12 and 13 to 99 of
// a leap year and of common years.
std::vector<Fecha> ventana() {
  std::vector<Fecha> v;
  for (int32_t anio = 1995; anio <= 2001; ++anio)
    for (int32_t mes = 0; mes <= 99; ++mes)
      for (int32_t dia = 1; dia <= referencia::dias_del_mes(anio, mes); ++dia) v.push_back({anio, mes, dia});
  return v;
}

// The count is the number of next-day steps: from every date of the window,
// along the next-day walk for two years and more, the k-th day counts k.
TEST(Diferencia, CountsTheNextDaySteps) {
  for (const Fecha &a : ventana()) {
    const int32_t pa = referencia::empaqueta(a);
    Fecha b = a;
    for (int32_t k = 1; k <= 800; ++k) {
      paseo::siguiente(&b);
      const int32_t pb = referencia::empaqueta(b);
      ASSERT_EQ(dif_dias(pa, pb), k) << pa << " to " << pb;
    }
  }
}

// Later dates the walk from a may never reach: the rest of a's month, the
// next month, and days of every kind of month in the years after.  From every
// date of the window, each step to dia_mas(a) counts one, and the count does
// not go down as the later date moves later, in either order.
TEST(Diferencia, AddsUpAlongTheWalk) {
  const int32_t meses[] = {0, 1, 2, 3, 11, 12, 13, 14, 50, 98, 99};
  int fallos = 0;
  for (const Fecha &a : ventana()) {
    const int32_t pa = referencia::empaqueta(a);
    std::vector<Fecha> despues;
    for (int32_t dia = a.dia; dia <= 31; ++dia) despues.push_back({a.anio, a.mes, dia});
    for (int32_t dia : {1, 2, 28, 29, 30, 31}) despues.push_back({a.mes < 99 ? a.anio : a.anio + 1, (a.mes + 1) % 100, dia});
    for (int32_t anios : {0, 1, 2, 3, 6})
      for (int32_t mes : meses)
        for (int32_t dia : {1, 15, 28, 29, 31}) despues.push_back({a.anio + anios, mes, dia});
    std::vector<int32_t> bs;
    for (const Fecha &b : despues)
      if (paseo::valida(b) && referencia::empaqueta(b) >= pa) bs.push_back(referencia::empaqueta(b));
    std::sort(bs.begin(), bs.end());
    const int32_t siguiente = dia_mas(pa);
    int32_t antes = 0;
    for (int32_t pb : bs) {
      const int32_t d = dif_dias(pa, pb);
      std::string fallo;
      if (d != dif_dias(pb, pa)) fallo = "differs in the other order";
      else if (d < antes) fallo = "counts " + std::to_string(d) + ", fewer than an earlier date's " + std::to_string(antes);
      else if (siguiente <= pb && d != 1 + dif_dias(siguiente, pb))
        fallo = "counts " + std::to_string(d) + ", from " + std::to_string(siguiente) + " " + std::to_string(dif_dias(siguiente, pb));
      else if (pb - pa < 200 && d != paseo::pasos(a, paseo::separa(pb)))
        fallo = "counts " + std::to_string(d) + ", the walk " + std::to_string(paseo::pasos(a, paseo::separa(pb)));
      if (!fallo.empty()) {
        ADD_FAILURE() << pa << " to " << pb << " " << fallo;
        ASSERT_LT(++fallos, 10);
      }
      antes = d;
    }
  }
}

// Random valid pairs of any month value, through the packed difference, in
// both orders; only a bounded number of them far apart, as the walk is slow.
TEST(Diferencia, PackedAgreesWithTheWalk) {
  std::mt19937 gen(2147);
  const int32_t ancho[2] = {101, 2147483629};
  EXPECT_EQ(dif_dias(ancho[0], ancho[1]), paseo::dif(ancho[0], ancho[1]));
  for (int i = 0; i < 40000; ++i) {
    const Fecha a = al_azar(gen, 0, 214748, 99);
    const Fecha b = i % 200 ? cerca(gen, a, 99) : al_azar(gen, 0, 214748, 99);
    const int32_t pa = referencia::empaqueta(a), pb = referencia::empaqueta(b);
    const int32_t esperado = paseo::dif(pa, pb);
    ASSERT_EQ(dif_dias(pa, pb), esperado) << pa << " to " << pb;
    ASSERT_EQ(dif_dias(pb, pa), esperado) << pb << " to " << pa;
  }
}

}  // namespace

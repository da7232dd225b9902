// Weekday names.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>

#include "paseo.h"
#include "referencia.h"

namespace {

using paseo::NOMBRES;

std::string nombre(int32_t fecha) {
  const char *n = dia_sem(fecha);
  return n ? n : "sin nombre";
}

TEST(DiaSem, Cases) {
  const struct { int32_t fecha; int dia; } casos[] = {
      {19990801, 0}, {19990802, 1}, {19990807, 6}, {19990808, 0}, {19990731, 6},
      {19990725, 0}, {19990724, 6}, {20070529, 2}, {20000229, 2}, {19960228, 3},
      {19960229, 4}, {19960301, 5}, {19000228, 2}, {19000229, 3}, {19000301, 4},
      {19000101, 0}, {21000228, 0}, {21000229, 1}, {21000301, 2},
  };
  for (const auto &c : casos) EXPECT_EQ(nombre(c.fecha), NOMBRES[c.dia]) << c.fecha;
}

// From 1 March 1900 to 28 February 2100 the names are the Gregorian weekdays,
// 29 February included.
TEST(DiaSem, FollowsTheGregorianWeekdaysFrom1900To2100) {
  using namespace std::chrono;
  for (sys_days d = sys_days{1900y / March / 1}; d <= sys_days{2100y / February / 28}; d += days{1}) {
    const year_month_day ymd{d};
    const int32_t fecha = int(ymd.year()) * 10000 + int(unsigned(ymd.month())) * 100 + int(unsigned(ymd.day()));
    ASSERT_EQ(nombre(fecha), NOMBRES[weekday{d}.c_encoding()]) << fecha;
  }
}

// Every valid date from 1890 to 2110, every month value included, named as
// the walk names it.
TEST(DiaSem, NamesAsTheWalkDoes) {
  for (int32_t anio = 1890; anio <= 2110; ++anio) {
    for (int32_t mes = 0; mes <= 99; ++mes) {
      for (int32_t dia = 1; dia <= referencia::dias_del_mes(anio, mes); ++dia) {
        const int32_t fecha = referencia::empaqueta({anio, mes, dia});
        ASSERT_EQ(nombre(fecha), paseo::nombre(fecha)) << fecha;
      }
    }
  }
}

// Wherever the walk passes from a date to the next on its way to or from the
// reference, the next day bears the next name: before the reference from
// every month, after it within months 1 to 12, which are all the walk from
// the reference enters.
TEST(DiaSem, TheNextDayBearsTheNextName) {
  const auto indice = [](int32_t fecha) {
    const std::string n = nombre(fecha);
    return int(std::find(std::begin(NOMBRES), std::end(NOMBRES), n) - std::begin(NOMBRES));
  };
  for (int32_t anio = 1890; anio <= 2110; ++anio) {
    for (int32_t mes = 0; mes <= 99; ++mes) {
      if (anio * 10000 + mes * 100 >= FECHA_REFERENCIA && (mes < 1 || mes > 12)) continue;
      for (int32_t dia = 1; dia <= referencia::dias_del_mes(anio, mes); ++dia) {
        const int32_t fecha = referencia::empaqueta({anio, mes, dia});
        const int32_t siguiente = dia_mas(fecha);
        ASSERT_EQ(indice(siguiente), (indice(fecha) + 1) % 7) << fecha << " then " << siguiente;
      }
    }
  }
}

// Random dates anywhere: a few hundred against the walk, which is slow so far
// from the reference, and many more against the serial-day count.
TEST(DiaSem, NamesFarDatesAsTheWalkDoes) {
  std::mt19937 gen(1999);
  std::uniform_int_distribution<int32_t> anios(0, 214748), meses(0, 99);
  for (int i = 0; i < 100000; ++i) {
    const int32_t anio = anios(gen), mes = i % 200 ? meses(gen) % 12 + 1 : meses(gen);
    const int32_t dia = std::uniform_int_distribution<int32_t>(1, referencia::dias_del_mes(anio, mes))(gen);
    const Fecha f{anio, mes, dia};
    const int32_t fecha = referencia::empaqueta(f);
    if (i % 200 == 0) {
      ASSERT_EQ(nombre(fecha), paseo::nombre(fecha)) << fecha;
    } else {
      ASSERT_EQ(nombre(fecha), paseo::nombre_en(referencia::serial(f) - referencia::serial({1999, 8, 1}))) << fecha;
    }
  }
}

TEST(DiaSem, InvalidDatesHaveNoName) {
  for (int32_t bad : {20070229, 0, -19990801, 2147483647}) EXPECT_EQ(dia_sem(bad), nullptr) << bad;
}

}  // namespace

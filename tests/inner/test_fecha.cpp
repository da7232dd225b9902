// The packed date, the Fecha record and the calendar rules.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <random>

#include "fecha.h"

#include "referencia.h"

namespace {

int32_t valida(Fecha f) {
  int32_t flag = -1;
  valida_fecha(f, &flag);
  return flag;
}

int32_t valida(int32_t packed) {
  int32_t flag = -1;
  fecha_val(packed, &flag);
  return flag;
}

Fecha separa(int32_t packed) {
  Fecha f{-1, -1, -1};
  separa_fecha(packed, &f);
  return f;
}

TEST(Calendar, EveryFourthYearIsALeapYear) {
  for (int32_t anio : {-8, -4, 0, 4, 1896, 1900, 1996, 2000, 2100, 214748, INT32_MIN})
    EXPECT_EQ(es_bisiesto({anio, 1, 1}), 1) << anio;
  for (int32_t anio : {-5, -3, -1, 1, 1999, 2001, 2002, 2003, 214747, INT32_MAX})
    EXPECT_EQ(es_bisiesto({anio, 1, 1}), 0) << anio;
}

TEST(Calendar, SplitAndValidityOfPackedDates) {
  const struct { int32_t packed; Fecha f; int32_t valid; } casos[] = {
      {20070529, {2007, 5, 29}, 1},
      {20000229, {2000, 2, 29}, 1},
      {19000229, {1900, 2, 29}, 1},
      {21000229, {2100, 2, 29}, 1},
      {20070229, {2007, 2, 29}, 0},
      {20080229, {2008, 2, 29}, 1},
      {20070430, {2007, 4, 30}, 1},
      {20070431, {2007, 4, 31}, 0},
      {20070532, {2007, 5, 32}, 0},
      {20070500, {2007, 5, 0}, 0},
      {20071315, {2007, 13, 15}, 1},
      {20071329, {2007, 13, 29}, 0},
      {20081329, {2008, 13, 29}, 1},
      {20070015, {2007, 0, 15}, 1},
      {20079928, {2007, 99, 28}, 1},
      {20079929, {2007, 99, 29}, 0},
      {0, {0, 0, 0}, 0},
      {1, {0, 0, 1}, 1},
      {29, {0, 0, 29}, 1},
      {30, {0, 0, 30}, 0},
      {101, {0, 1, 1}, 1},
      {-20070529, {-2007, -5, -29}, 0},
      {-8769, {0, -87, -69}, 0},
      {2147483647, {214748, 36, 47}, 0},
      {-2147483647 - 1, {-214748, -36, -48}, 0},
      {2147483629, {214748, 36, 29}, 1},
      {2147483630, {214748, 36, 30}, 0},
      {99999999, {9999, 99, 99}, 0},
      {100000101, {10000, 1, 1}, 1},
  };
  for (const auto &c : casos) {
    EXPECT_EQ(separa(c.packed), c.f) << c.packed;
    EXPECT_EQ(valida(c.packed), c.valid) << c.packed;
  }
}

TEST(Calendar, ValidityFollowsTheMonthLengths) {
  for (int32_t anio : {-5, -4, 0, 1, 2, 3, 4, 1900, 2001, 214748})
    for (int32_t mes = -3; mes <= 101; ++mes)
      for (int32_t dia = -2; dia <= 33; ++dia) {
        const int32_t expected = dia >= 1 && dia <= referencia::dias_del_mes(anio, mes) ? 1 : 0;
        ASSERT_EQ(valida({anio, mes, dia}), expected) << anio << " " << mes << " " << dia;
      }
  EXPECT_EQ(valida({INT32_MIN, INT32_MIN, INT32_MIN}), 0);
  EXPECT_EQ(valida({INT32_MAX, INT32_MAX, INT32_MAX}), 0);
}

TEST(Calendar, ComposingTheSplitGivesEveryValueBack) {
  std::vector<int64_t> values;
  for (int64_t v = INT32_MIN; v < INT32_MIN + 50000; ++v) values.push_back(v);
  for (int64_t v = INT32_MAX - 50000; v <= INT32_MAX; ++v) values.push_back(v);
  for (int64_t v = -50000; v <= 50000; ++v) values.push_back(v);
  std::mt19937 gen(20070529);
  std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX);
  for (int i = 0; i < 1000000; ++i) values.push_back(any(gen));
  for (int64_t v64 : values) {
    const auto v = static_cast<int32_t>(v64);
    const Fecha f = separa(v);
    // Truncating division: each field is 0 or of the sign of the value.
    ASSERT_TRUE(f.mes > -100 && f.mes < 100 && f.dia > -100 && f.dia < 100) << v;
    ASSERT_TRUE(v >= 0 ? (f.anio >= 0 && f.mes >= 0 && f.dia >= 0) : (f.anio <= 0 && f.mes <= 0 && f.dia <= 0)) << v;
    int32_t back = v ^ 1;
    une_fecha(f, &back);
    ASSERT_EQ(back, v);
  }
}

TEST(Calendar, ComposingBeyond32BitsLeavesTheTargetAlone) {
  int32_t target = 12345;
  une_fecha({214749, 1, 1}, &target);
  EXPECT_EQ(target, 12345);
  une_fecha({-214749, -1, -1}, &target);
  EXPECT_EQ(target, 12345);
  une_fecha({214748, 36, 48}, &target);  // one above INT32_MAX
  EXPECT_EQ(target, 12345);
  une_fecha({214748, 36, 47}, &target);
  EXPECT_EQ(target, INT32_MAX);
}

}  // namespace

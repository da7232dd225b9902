// The packed date, the Fecha record and the calendar rules.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <random>

#include "fecha.h"

#include "referencia.h"

namespace {

TEST(Calendar, EveryFourthYearIsALeapYear) {
  for (int32_t anio : {-8, -4, 0, 4, 1896, 1900, 1996, 2000, 2100, 214748, INT32_MIN})
    EXPECT_EQ(es_bisiesto({anio, 1, 1}), 1) << anio;
  for (int32_t anio : {-5, -3, -1, 1, 1999, 2001, 2002, 2003, 214747, INT32_MAX})
    EXPECT_EQ(es_bisiesto({anio, 1, 1}), 0) << anio;
}

TEST(Calendar, SplitAndValidityOfPackedDates) {
  const struct { int32_t packed; Fecha f; bool valid; } casos[] = {
      {20070529, {2007, 5, 29}, true},
      {20000229, {2000, 2, 29}, true},
      {19000229, {1900, 2, 29}, true},
      {21000229, {2100, 2, 29}, true},
      {20070229, {2007, 2, 29}, false},
      {20080229, {2008, 2, 29}, true},
      {20070430, {2007, 4, 30}, true},
      {20070431, {2007, 4, 31}, false},
      {20070532, {2007, 5, 32}, false},
      {20070500, {2007, 5, 0}, false},
      {20071315, {2007, 13, 15}, true},
      {20071329, {2007, 13, 29}, false},
      {20081329, {2008, 13, 29}, true},
      {20070015, {2007, 0, 15}, true},
      {20079928, {2007, 99, 28}, true},
      {20079929, {2007, 99, 29}, false},
      {0, {0, 0, 0}, false},
      {1, {0, 0, 1}, true},
      {29, {0, 0, 29}, true},
      {30, {0, 0, 30}, false},
      {101, {0, 1, 1}, true},
      {-20070529, {-2007, -5, -29}, false},
      {-8769, {0, -87, -69}, false},
      {2147483647, {214748, 36, 47}, false},
      {-2147483647 - 1, {-214748, -36, -48}, false},
      {2147483629, {214748, 36, 29}, true},
      {2147483630, {214748, 36, 30}, false},
      {99999999, {9999, 99, 99}, false},
      {100000101, {10000, 1, 1}, true},
  };
  for (const auto &c : casos) {
    EXPECT_EQ(separa_fecha(c.packed), c.f) << c.packed;
    EXPECT_EQ(fecha_val(c.packed), c.valid) << c.packed;
  }
}

TEST(Calendar, ValidityFollowsTheMonthLengths) {
  for (int32_t anio : {-5, -4, 0, 1, 2, 3, 4, 1900, 2001, 214748})
    for (int32_t mes = -3; mes <= 101; ++mes)
      for (int32_t dia = -2; dia <= 33; ++dia) {
        const bool expected = dia >= 1 && dia <= referencia::dias_del_mes(anio, mes);
        ASSERT_EQ(valida_fecha({anio, mes, dia}), expected) << anio << " " << mes << " " << dia;
      }
  EXPECT_FALSE(valida_fecha({INT32_MIN, INT32_MIN, INT32_MIN}));
  EXPECT_FALSE(valida_fecha({INT32_MAX, INT32_MAX, INT32_MAX}));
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
    const Fecha f = separa_fecha(v);
    // Truncating division: each field is 0 or of the sign of the value.
    ASSERT_TRUE(f.mes > -100 && f.mes < 100 && f.dia > -100 && f.dia < 100) << v;
    ASSERT_TRUE(v >= 0 ? (f.anio >= 0 && f.mes >= 0 && f.dia >= 0) : (f.anio <= 0 && f.mes <= 0 && f.dia <= 0)) << v;
    const Empaquetada back = une_fecha(f);
    ASSERT_TRUE(back.cabe) << v;
    ASSERT_EQ(back.fecha, v);
  }
}

TEST(Calendar, RecordsBeyond32BitsHaveNoPackedForm) {
  const struct { Fecha f; bool cabe; int32_t fecha; } casos[] = {
      {{214749, 1, 1}, false, 0},
      {{-214749, -1, -1}, false, 0},
      {{214748, 36, 48}, false, 0},  // one above INT32_MAX
      {{-214748, -36, -49}, false, 0},  // one below INT32_MIN
      {{214748, 36, 47}, true, INT32_MAX},
      {{-214748, -36, -48}, true, INT32_MIN},
      {{214749, -100, 0}, true, 2147480000},  // the sum, not the year, must fit
  };
  for (const auto &c : casos) {
    const Empaquetada e = une_fecha(c.f);
    EXPECT_EQ(e.cabe, c.cabe) << c.f;
    if (c.cabe) {
      EXPECT_EQ(e.fecha, c.fecha) << c.f;
    }
  }
}

}  // namespace

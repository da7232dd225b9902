// Day stepping.
#include <gtest/gtest.h>

#include <climits>

#include "referencia.h"

namespace {

TEST(Pasos, NextDay) {
  const int32_t casos[][2] = {
      {20070529, 20070530}, {20070531, 20070601}, {20070430, 20070501}, {20070228, 20070301},
      {20080228, 20080229}, {20080229, 20080301}, {19000228, 19000229}, {21000228, 21000229},
      {20071231, 20080101}, {99991231, 100000101}, {20071315, 20071316}, {20081329, 20090101},
      {20079928, 20080101}, {20070028, 20070101}, {29, 101}, {1, 2}, {2147481230, 2147481231},
  };
  for (const auto &c : casos) EXPECT_EQ(dia_mas(c[0]), c[1]) << c[0];
}

TEST(Pasos, PreviousDay) {
  const int32_t casos[][2] = {
      {20070301, 20070228}, {20080301, 20080229}, {20070101, 20061231}, {20070501, 20070430},
      {100000101, 99991231}, {19000301, 19000229}, {20071301, 20071231}, {20070001, 20061231},
      {20079901, 20079828}, {2, 1}, {102, 101},
  };
  for (const auto &c : casos) EXPECT_EQ(dia_menos(c[0]), c[1]) << c[0];
}

TEST(Pasos, DatesThatDoNotValidateStayAsTheyAre) {
  for (int32_t f : {20070230, 0, -20070529, 2147483647, -8769, INT32_MIN, 20070532}) {
    EXPECT_EQ(dia_mas(f), f);
    EXPECT_EQ(dia_menos(f), f);
  }
}

// The day after the last one of year 214748 has no packed form, and the day
// before the first one of year 0 lies in year -1, whose packed form (-8769)
// names no day: both dates stay as they are.
TEST(Pasos, StepsBeyondThePackedRangeStayAsTheyAre) {
  for (int32_t f : {2147483629, 2147481231, 2147481329, 2147481429}) EXPECT_EQ(dia_mas(f), f) << f;
  EXPECT_EQ(dia_mas(2147483628), 2147483629);
  EXPECT_EQ(dia_menos(2147483629), 2147483628);
  for (int32_t f : {101, 1}) EXPECT_EQ(dia_menos(f), f) << f;
  EXPECT_EQ(dia_mas(1), 2);
  EXPECT_EQ(dia_mas(29), 101);
}

// The record steps themselves go past both ends of the packed range: what
// has no packed form is refused after them, by une_fecha and dia_menos.
TEST(Pasos, RecordsStepPastThePackedRange) {
  const struct { Fecha desde, siguiente, anterior; } casos[] = {
      {{214748, 12, 31}, {214749, 1, 1}, {214748, 12, 30}},
      {{214748, 36, 29}, {214749, 1, 1}, {214748, 36, 28}},
      {{0, 1, 1}, {0, 1, 2}, {-1, 12, 31}},
      {{0, 0, 1}, {0, 0, 2}, {-1, 12, 31}},
  };
  for (const auto &c : casos) {
    EXPECT_EQ(siguiente_dia(c.desde), c.siguiente) << c.desde;
    EXPECT_EQ(anterior_dia(c.desde), c.anterior) << c.desde;
  }
}

// Against serial day numbers: every day of years -2 to 2400 steps by one
// serial day, and back again.
TEST(Pasos, EveryDayStepsByOneSerialDay) {
  for (int32_t anio = -2; anio <= 2400; ++anio)
    for (int32_t mes = 1; mes <= 12; ++mes)
      for (int32_t dia = 1; dia <= referencia::dias_del_mes(anio, mes); ++dia) {
        const Fecha hoy{anio, mes, dia};
        const Fecha manana = siguiente_dia(hoy), ayer = anterior_dia(hoy);
        ASSERT_EQ(referencia::serial(manana), referencia::serial(hoy) + 1) << anio << "-" << mes << "-" << dia;
        ASSERT_EQ(referencia::serial(ayer), referencia::serial(hoy) - 1) << anio << "-" << mes << "-" << dia;
        if (anio >= 1) {  // packed forms of these are positive and valid
          const int32_t p = referencia::empaqueta(hoy);
          ASSERT_EQ(dia_menos(dia_mas(p)), p);
        }
      }
}

}  // namespace

// The calendar routines through the reference host: what each stores
// and what a failing host operation leaves.  The calendar itself is tested
// through its inner operations, in tests/inner.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "biblioteca.h"

namespace {

TEST(FechaValRoutine, StoresTheFlagAndLeavesTheDateAlone) {
  const struct { int32_t fecha, antes, flag; } casos[] = {
      {20070229, 0, 0}, {20080229, 0, 1}, {20080229, 1, 1}, {20070229, 1, 0},
      {19000229, INT32_MIN, 1}, {0, 55, 0}, {-20070529, 1, 0}, {2147483629, -1, 1},
  };
  for (const auto &c : casos) {
    refhost::Host h;
    h.add_integer(c.fecha);
    h.add_integer(c.antes);
    EXPECT_EQ(h.call(rutina("RMDLLfecha_val")), 0);
    EXPECT_EQ(h.integer(0), c.fecha);
    EXPECT_EQ(h.integer(1), c.flag) << c.fecha;
  }
}

TEST(FechaValRoutine, FailedFetchOfTheFlagStoresNothing) {
  refhost::Host h;
  h.add_integer(20080229);
  h.add_integer(77);
  h.fail_at(2);
  EXPECT_EQ(h.call(rutina("RMDLLfecha_val")), 1);
  EXPECT_EQ(h.integer(1), 77);
  for (const auto &r : h.log()) EXPECT_NE(r.op, refhost::Op::PutIntegerArg);
}

TEST(PasosRoutines, ReplaceTheDate) {
  const struct { const char *rutina; int32_t fecha, despues; } casos[] = {
      {"RMDLLdia_mas", 20071231, 20080101}, {"RMDLLdia_mas", 20070230, 20070230},
      {"RMDLLdia_mas", 2147483629, 2147483629}, {"RMDLLdia_menos", 20080301, 20080229},
      {"RMDLLdia_menos", 0, 0}, {"RMDLLdia_menos", 101, 101},
      {"RMDLLdia_menos", 1, 1},
  };
  for (const auto &c : casos) {
    refhost::Host h;
    h.add_integer(c.fecha);
    EXPECT_EQ(h.call(rutina(c.rutina)), 0);
    EXPECT_EQ(h.integer(0), c.despues) << c.rutina << " " << c.fecha;
  }
}

TEST(PasosRoutines, FailedFetchLeavesTheArgument) {
  for (const char *r : {"RMDLLdia_mas", "RMDLLdia_menos"}) {
    refhost::Host h;
    h.add_integer(20070529);
    h.fail_at(1);
    EXPECT_EQ(h.call(rutina(r)), 1);
    EXPECT_EQ(h.integer(0), 20070529);
  }
}

TEST(DiferenciaRoutine, StoresTheCountOrTheResultAsItCame) {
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

// A span from month 0 or 13 to 99 counts the rest of its month and goes on
// from the 1 January after it; the names follow the count.
TEST(DiferenciaRoutine, CountsAndNamesFollowTheNextDayWalk) {
  const struct { int32_t a, b, dias; } cuentas[] = {
      {19971301, 19981231, 392}, {19971301, 19981301, 392}, {19950101, 19960608, 524},
      {19950028, 19960608, 525}, {19941326, 20011326, 2559}, {19941327, 20011326, 2558},
      {20001329, 20011301, 365}, {20001329, 20011401, 365}, {20000029, 20010101, 367},
      {101, 2147483629, 78437072},
  };
  for (const auto &c : cuentas) {
    refhost::Host h;
    h.add_integer(c.a);
    h.add_integer(c.b);
    h.add_integer(-1);
    EXPECT_EQ(h.call(rutina("RMDLLdif_dias")), 0);
    EXPECT_EQ(h.integer(2), c.dias) << c.a << " to " << c.b;
  }
  const struct { int32_t fecha; const char *nombre; } nombres[] = {
      {19961329, "Martes "}, {19970101, "Mi\x82rcoles"}, {19960029, "Domingo"}, {19960101, "Lunes  "},
  };
  for (const auto &n : nombres) {
    refhost::Host h;
    h.add_integer(n.fecha);
    h.add_text("", 16);
    EXPECT_EQ(h.call(rutina("RMDLLdia_sem")), 0);
    EXPECT_EQ(h.text(1), n.nombre) << n.fecha;
  }
}

TEST(DiferenciaRoutine, FailedFetchOfTheResultCountsNothing) {
  refhost::Host h;
  h.add_integer(20070101);
  h.add_integer(20071231);
  h.add_integer(7);
  h.fail_at(3);
  EXPECT_EQ(h.call(rutina("RMDLLdif_dias")), 1);
  EXPECT_EQ(h.integer(2), 7);
}

TEST(DiaSemRoutine, WritesTheNameAndNothingBehindIt) {
  const struct { int32_t fecha; std::string bytes; } casos[] = {
      {19960228, std::string("Mi\x82rcoles\0", 10)},
      {19990801, std::string("Domingo\0", 8)},
      {19990807, std::string("S\xA0" "bado \0", 8)},
      {19990725, std::string("Domingo\0", 8)},
  };
  for (const auto &c : casos) {
    refhost::Host h;
    h.add_integer(c.fecha);
    const std::string lent(31, '#');
    h.add_text(lent, 32);
    EXPECT_EQ(h.call(rutina("RMDLLdia_sem")), 0);
    EXPECT_EQ(h.integer(0), c.fecha);
    EXPECT_EQ(h.text_bytes(1), c.bytes + lent.substr(c.bytes.size()) + '\0') << c.fecha;
    EXPECT_TRUE(h.guards_intact());
  }
}

TEST(DiaSemRoutine, StoresAnInvalidDatesTextAsLent) {
  refhost::Host h;
  h.add_integer(20070229);
  h.add_text("abc", 16);
  EXPECT_EQ(h.call(rutina("RMDLLdia_sem")), 0);
  EXPECT_EQ(h.text(1), "abc");
  EXPECT_EQ(h.log().size(), 5u);
}

// The name is written into the host's own text: when storing it back fails,
// the text holds it all the same.
TEST(DiaSemRoutine, WritesInPlace) {
  refhost::Host h;
  h.add_integer(19960229);
  h.add_text("abc", 16);
  h.fail_at(3);  // PutStringArg
  EXPECT_EQ(h.call(rutina("RMDLLdia_sem")), 1);
  EXPECT_EQ(h.text(1), "Jueves ");
}

TEST(DiaSemRoutine, TenBytesOfRoomAreEnough) {
  refhost::Host h;
  h.add_integer(19960228);
  h.add_text("", 10);
  EXPECT_EQ(h.call(rutina("RMDLLdia_sem")), 0);
  EXPECT_EQ(h.text(1), "Mi\x82rcoles");
  EXPECT_TRUE(h.guards_intact());
}

}  // namespace

// The calendar routines through the reference host: what each stores.
// What a failing host operation leaves is Frame.*'s, for every row; the
// calendar itself is tested through its inner operations, in tests/inner.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "biblioteca.h"

namespace {

// What each routine on integers stores, written out from the calendar's
// rules: the flag beside the date, the step over the date, the count over
// the result argument; an invalid date or one whose neighbour has no packed
// form leaves what came.  Frame.* holds every row to its reference over the
// same edges; these hold the reference too.
TEST(CalendarRoutines, StoreWhatTheRulesGive) {
  const struct { const char *rutina; std::vector<int32_t> antes, despues; } casos[] = {
      {"RMDLLfecha_val", {20070229, 0}, {20070229, 0}},
      {"RMDLLfecha_val", {20080229, 0}, {20080229, 1}},
      {"RMDLLfecha_val", {20080229, 1}, {20080229, 1}},
      {"RMDLLfecha_val", {20070229, 1}, {20070229, 0}},
      {"RMDLLfecha_val", {19000229, INT32_MIN}, {19000229, 1}},
      {"RMDLLfecha_val", {0, 55}, {0, 0}},
      {"RMDLLfecha_val", {-20070529, 1}, {-20070529, 0}},
      {"RMDLLfecha_val", {2147483629, -1}, {2147483629, 1}},
      {"RMDLLdia_mas", {20071231}, {20080101}},
      {"RMDLLdia_mas", {20070230}, {20070230}},
      {"RMDLLdia_mas", {2147483629}, {2147483629}},
      {"RMDLLdia_menos", {20080301}, {20080229}},
      {"RMDLLdia_menos", {0}, {0}},
      {"RMDLLdia_menos", {101}, {101}},
      {"RMDLLdia_menos", {1}, {1}},
      {"RMDLLdif_dias", {20070101, 20071231, 0}, {20070101, 20071231, 364}},
      {"RMDLLdif_dias", {20071231, 20070101, 99}, {20071231, 20070101, 364}},
      {"RMDLLdif_dias", {20070229, 20070101, 99}, {20070229, 20070101, 99}},
      {"RMDLLdif_dias", {20070101, -5, INT32_MIN}, {20070101, -5, INT32_MIN}},
  };
  for (const auto &c : casos) {
    refhost::Host h;
    for (int32_t v : c.antes) h.add_integer(v);
    EXPECT_EQ(h.call(rutina(c.rutina)), 0) << c.rutina;
    std::vector<int32_t> despues;
    for (std::size_t i = 0; i < c.antes.size(); ++i) despues.push_back(h.integer(int(i)));
    EXPECT_EQ(despues, c.despues) << c.rutina << " " << ::testing::PrintToString(c.antes);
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

// The reference host's own promises: every text it lends is guarded and an
// overrun is measured for each argument; a call reported as 1 is explained.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "biblioteca.h"

using refhost::Host;

namespace {

// A routine of the test's own, as a library told too large a room would act:
// fetches the text at position 0 and the count at position 1, and hands both
// to Escribe.
template <void (*Escribe)(char *texto, int32_t cuenta)>
int32_t RM_CALL rutina_que_escribe(void *call_ref, uint32_t tag, void *arg_list, void *, void *,
                                   const HostServices *s) {
  CallContext context = nullptr;
  if (!s->BeginCall(tag, &context, call_ref, RM_HOST_VERSION)) return 1;
  char *texto = nullptr;
  int32_t cuenta = 0;
  int32_t *value_ptr = &cuenta;
  const bool ok = s->GetStringArg(tag, 0, arg_list, context, 0, 0, "", &texto, 0, 0, 0, 0) &&
                  s->GetIntegerArg(tag, 1, arg_list, 0, 0, 0, &value_ptr, 0, 0, 4);
  if (ok) Escribe(texto, cuenta);
  s->EndCall(tag, context);
  return ok ? 0 : 1;
}

// Writes the count's bytes.
void llena(char *texto, int32_t cuenta) { std::memset(texto, 'x', static_cast<std::size_t>(cuenta)); }
constexpr auto escribe = rutina_que_escribe<llena>;

TEST(RefHost, OverrunIsMeasuredForEachText) {
  const struct { std::size_t capacidad; int32_t escritos; std::size_t rebase; } casos[] = {
      {16, 16, 0},
      {16, 17, 1},
      {16, 116, 100},
      {256, 419, 163},  // a 418-byte working directory's name told a room of 1000
      {16, 16 + int32_t(refhost::GUARD_BYTES), refhost::GUARD_BYTES},
  };
  for (const auto &c : casos) {
    Host h;
    h.add_text("", c.capacidad);
    h.add_integer(c.escritos);
    h.add_text("otra", 8);
    ASSERT_EQ(h.call(escribe), 0);
    EXPECT_EQ(h.overrun(0), c.rebase) << c.escritos;
    EXPECT_EQ(h.overrun(1), 0u) << "an integer item";
    EXPECT_EQ(h.overrun(2), 0u) << "a text the routine did not touch";
    EXPECT_EQ(h.guards_intact(), c.rebase == 0) << c.escritos;
  }
}

// As glibc's getcwd starts a name longer than its room: one byte only, the
// last of the count it was told.
void escribe_ultimo(char *texto, int32_t cuenta) {
  if (cuenta > 0) texto[cuenta - 1] = 'x';
}
constexpr auto escribe_al_final = rutina_que_escribe<escribe_ultimo>;

// However far past the guard a routine writes, up to the count it was told,
// it is stopped there, with the line and the status the host asked for.
TEST(RefHostDeathTest, AWriteBeyondTheGuardIsStopped) {
  if (std::getenv("RUTINAS_MEMCHECK")) GTEST_SKIP() << "memcheck reports the write into the reach, made on purpose";
  for (const int32_t cuenta : {16 + int32_t(refhost::GUARD_BYTES) + 1, 1 << 20, 100'000'000}) {
    EXPECT_EXIT(
        {
          Host h;
          h.add_text("", 16);
          h.add_integer(cuenta);
          h.add_text("otra", 8);
          h.stop_beyond_guard(3, [](int p) { return "beyond the guard at " + std::to_string(p) + "\n"; });
          h.call(escribe_al_final);
        },
        testing::ExitedWithCode(3), "^beyond the guard at 0\n$")
        << cuenta;
  }
}

// Every way a call comes back as 1 gets its words: the step and, for an
// operation, its position and what the host found there.
TEST(RefHost, WhyACallFailed) {
  const struct {
    const char *rutina;
    std::function<void(Host &)> prepara;
    std::string porque;
  } casos[] = {
      {"RMDLLfecha_val", [](Host &h) { h.add_integer(20080229); h.add_integer(0); },
       "every host operation succeeded"},
      {"RMDLLfecha_val", [](Host &h) { h.add_integer(20080229); h.fail_at(0); },
       "BeginCall refused to open the call: the host was told to fail it"},
      {"RMDLLfecha_val", [](Host &h) { h.add_integer(20080229); },
       "GetIntegerArg of position 1 failed: no argument at position 1, only position 0 was lent"},
      {"RMDLLfecha_val", [](Host &) {},
       "GetIntegerArg of position 0 failed: no argument at position 0, none was lent"},
      {"RMDLLdif_dias", [](Host &h) { h.add_integer(20070101); h.add_integer(20071231); },
       "GetIntegerArg of position 2 failed: no argument at position 2, only positions 0 to 1 were lent"},
      {"RMDLLfecha_val", [](Host &h) { h.add_text("abc"); h.add_integer(0); },
       "GetIntegerArg of position 0 failed: position 0 holds a text, \"abc\", not an integer"},
      {"RMDLL_mkdir", [](Host &h) { h.add_integer(2024); },
       "GetStringArg of position 0 failed: position 0 holds an integer, 2024, not a text"},
      {"RMDLLfecha_val", [](Host &h) { h.add_integer(20080229); h.add_integer(0); h.fail_at(3); },
       "PutIntegerArg of position 1 failed: the host was told to fail it"},
      {"RMDLLdia_sem",
       [](Host &h) { h.add_integer(19990801); h.add_text(""); h.misbehave(refhost::Misbehaviour::TextIsTheEmptyText); },
       "GetStringArg of position 1 lent back the routine's own empty text, which has no room to write into"},
      {"RMDLL_getcwd",
       [](Host &h) { h.add_text(""); h.add_integer(256); h.misbehave(refhost::Misbehaviour::ValuePointerMoved); },
       "GetIntegerArg of position 1 answered success but moved the routine's value pointer"},
      {"RMDLL_mkdir", [](Host &h) { h.add_text(""); h.misbehave(refhost::Misbehaviour::TextNotSet); },
       "GetStringArg of position 0 answered success but lent no text"},
  };
  for (const auto &c : casos) {
    Host h;
    c.prepara(h);
    h.call(rutina_de_fila(c.rutina));
    EXPECT_EQ(h.why_failed(), c.porque) << c.rutina;
  }
}

// Returns 1 at once, asking nothing of the host, whatever its version.
int32_t RM_CALL devuelve_uno(void *, uint32_t, void *, void *, void *, const HostServices *) { return 1; }

// A call that asked nothing of the host is the version's refusal only when
// the version is too old.
TEST(RefHost, WhyACallThatAskedNothingFailed) {
  const std::string viejo = "the routine refused the host's interface version 0x06FF: it needs 0x0700 or later";
  const struct {
    uint16_t version;
    Routine r;
    std::string porque;
  } casos[] = {
      {0x06FF, rutina_de_fila("RMDLLrand"), viejo},
      {0x06FF, devuelve_uno, viejo},
      {0x0700, devuelve_uno,
       "the routine returned 1 without calling the host, whose interface version 0x0700 is not too old: the "
       "routines need 0x0700 or later"},
      {0xFFFF, devuelve_uno,
       "the routine returned 1 without calling the host, whose interface version 0xFFFF is not too old: the "
       "routines need 0x0700 or later"},
  };
  for (const auto &c : casos) {
    Host h(c.version);
    EXPECT_EQ(h.call(c.r), 1);
    ASSERT_TRUE(h.log().empty());
    EXPECT_EQ(h.why_failed(), c.porque) << std::hex << c.version;
  }
}

// What only a faulty library does: an integer size other than 4 bytes, a
// null address to take a value from or to deliver a text to.
template <int Caso>
int32_t RM_CALL pide_mal(void *call_ref, uint32_t tag, void *arg_list, void *, void *, const HostServices *s) {
  CallContext context = nullptr;
  if (!s->BeginCall(tag, &context, call_ref, RM_HOST_VERSION)) return 1;
  int32_t valor = 0;
  int32_t *value_ptr = &valor;
  bool ok = false;
  if (Caso == 0) ok = s->GetIntegerArg(tag, 0, arg_list, 0, 0, 0, &value_ptr, 0, 0, 8);
  if (Caso == 3) ok = s->GetIntegerArg(tag, 0, arg_list, 0, 0, 0, &value_ptr, 0, 0, 1);
  if (Caso == 1) ok = s->PutIntegerArg(tag, 0, arg_list, 0, 0, nullptr, 0, 0, 4);
  if (Caso == 2) ok = s->GetStringArg(tag, 1, arg_list, context, 0, 0, "", nullptr, 0, 0, 0, 0);
  s->EndCall(tag, context);
  return ok ? 0 : 1;
}

TEST(RefHost, WhyAFaultyLibrarysCallFailed) {
  const struct { Routine r; refhost::Refusal refusal; std::string porque; } casos[] = {
      {pide_mal<0>, refhost::Refusal::WrongSize,
       "GetIntegerArg of position 0 failed: the routine gave a size of 8 bytes; an integer takes 4"},
      {pide_mal<3>, refhost::Refusal::WrongSize,
       "GetIntegerArg of position 0 failed: the routine gave a size of 1 byte; an integer takes 4"},
      {pide_mal<1>, refhost::Refusal::NoAddress,
       "PutIntegerArg of position 0 failed: the routine handed no address to take from"},
      {pide_mal<2>, refhost::Refusal::NoAddress,
       "GetStringArg of position 1 failed: the routine handed no address to deliver to"},
  };
  for (const auto &c : casos) {
    Host h;
    h.add_integer(1);
    h.add_text("");
    EXPECT_EQ(h.call(c.r), 1);
    ASSERT_EQ(h.log().size(), 3u);
    EXPECT_EQ(h.log()[1].refusal, c.refusal);
    EXPECT_EQ(h.why_failed(), c.porque);
  }
}

}  // namespace

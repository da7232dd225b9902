// The entry table, the exports and the routine frame, checked for every
// routine through the platform loader.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "biblioteca.h"
#include "filas_host.h"

using refhost::Host;
using refhost::Op;
using refhost::Record;

// gtest would otherwise print the row's bytes, padding included.
namespace filas {
void PrintTo(const Fila &f, std::ostream *os) { *os << f.nombre; }
}  // namespace filas

namespace {

using filas::Fila;
using filas::Papel;
using filas::Paso;

// The reference host's record of a row's operation.
Op log_op(filas::Op op) {
  switch (op) {
    case filas::Op::GetIntegerArg: return Op::GetIntegerArg;
    case filas::Op::GetStringArg: return Op::GetStringArg;
    case filas::Op::PutIntegerArg: return Op::PutIntegerArg;
    case filas::Op::PutStringArg: return Op::PutStringArg;
  }
  return Op::BeginCall;
}

bool es_busqueda(Op op) { return op == Op::GetIntegerArg || op == Op::GetStringArg; }

std::string describe(const std::vector<Record> &log) {
  std::string s;
  for (const Record &r : log) {
    s += refhost::op_name(r.op);
    if (r.op != Op::BeginCall && r.op != Op::EndCall) s += "[" + std::to_string(r.position()) + "]";
    s += r.ok ? " " : "(failed) ";
  }
  return s;
}

// What the host holds after a call: every argument and the result item.
std::vector<std::string> contenido(const Host &h) {
  std::vector<std::string> c;
  for (int p = 0; p < int(h.size()); ++p)
    c.push_back(h.item(p).is_text ? h.text_bytes(p) : std::to_string(h.integer(p)));
  c.push_back(h.result() ? std::to_string(*h.result()) : "no result");
  return c;
}

// Every parameter of every operation, as the host service table defines them.
void expect_arguments(const Record &r, Host &h, uint32_t tag) {
  const auto &a = r.args;
  const uint64_t arg_list = reinterpret_cast<uintptr_t>(h.arg_list());
  const uint64_t context = reinterpret_cast<uintptr_t>(h.call_context());
  EXPECT_EQ(r.call_tag(), tag) << refhost::op_name(r.op);
  switch (r.op) {
    case Op::BeginCall:
      ASSERT_EQ(a.size(), 4u);
      EXPECT_NE(a[1], 0u);
      EXPECT_EQ(a[2], reinterpret_cast<uintptr_t>(h.call_ref()));
      EXPECT_EQ(a[3], 0x0700u);
      break;
    case Op::EndCall:
      ASSERT_EQ(a.size(), 2u);
      EXPECT_EQ(a[1], context);
      break;
    case Op::GetIntegerArg:
      ASSERT_EQ(a.size(), 10u);
      EXPECT_EQ(a[2], arg_list);
      EXPECT_EQ(std::vector<uint64_t>({a[4], a[5], a[7], a[8], a[9]}),
                std::vector<uint64_t>({0, 0, 0, 0, 4}));
      EXPECT_NE(a[6], 0u);
      break;
    case Op::PutIntegerArg:
      ASSERT_EQ(a.size(), 9u);
      EXPECT_EQ(a[2], arg_list);
      EXPECT_EQ(std::vector<uint64_t>({a[4], a[6], a[7], a[8]}), std::vector<uint64_t>({0, 0, 0, 4}));
      EXPECT_NE(a[5], 0u);
      break;
    case Op::GetStringArg:
      ASSERT_EQ(a.size(), 12u);
      EXPECT_EQ(a[2], arg_list);
      EXPECT_EQ(a[3], context);
      EXPECT_EQ(std::vector<uint64_t>({a[5], a[8], a[9], a[10], a[11]}),
                std::vector<uint64_t>({0, 0, 0, 0, 0}));
      EXPECT_NE(a[6], 0u);
      EXPECT_EQ(r.text, "") << "the empty text";
      EXPECT_NE(a[7], 0u);
      break;
    case Op::PutStringArg:
      ASSERT_EQ(a.size(), 10u);
      EXPECT_EQ(a[2], arg_list);
      EXPECT_EQ(std::vector<uint64_t>({a[4], a[6], a[7], a[8], a[9]}),
                std::vector<uint64_t>({0, 0, 0, 0, 0}));
      EXPECT_NE(a[5], 0u);
      break;
  }
}

class Frame : public ::testing::TestWithParam<Fila> {
 protected:
  Routine routine() { return rutina_de_fila(GetParam().nombre); }
  // The directory routines get an empty path: the C runtime refuses it, so
  // running them here touches nothing.
  void prepare(Host &h) { filas::presta(h, GetParam(), filas::ejemplo(GetParam())); }
  std::size_t operations() { return GetParam().dialogo.size() + 2; }
  bool writes_into_a_text() {
    const auto &a = GetParam().argumentos;
    return std::any_of(a.begin(), a.end(), [](const filas::Argumento &x) { return x.papel == Papel::Salida; });
  }
};

TEST_P(Frame, FullDialogueWithExactArguments) {
  Host h;
  prepare(h);
  ASSERT_EQ(h.call(routine()), 0);
  const auto &log = h.log();
  ASSERT_EQ(log.size(), operations()) << describe(log);
  EXPECT_EQ(log.front().op, Op::BeginCall);
  EXPECT_EQ(log.back().op, Op::EndCall);
  for (std::size_t i = 0; i < GetParam().dialogo.size(); ++i) {
    const Paso &p = GetParam().dialogo[i];
    const Record &r = log[i + 1];
    EXPECT_EQ(r.op, log_op(p.op)) << "operation " << i + 1 << ": " << describe(log);
    EXPECT_EQ(r.position(), p.posicion) << "operation " << i + 1;
    EXPECT_EQ(r.flags(), p.flags) << "operation " << i + 1;
  }
  for (const Record &r : log) expect_arguments(r, h, 0x1234);
  EXPECT_TRUE(h.guards_intact());
  const filas::Valores esperados = GetParam().guarda(filas::ejemplo(GetParam()));
  const filas::Valores vistos = filas::contenido(h, GetParam());
  EXPECT_TRUE(filas::coinciden(esperados, vistos))
      << "left " << filas::muestra(vistos) << ", not " << filas::muestra(esperados);
}

TEST_P(Frame, VersionCheckIsUnsigned16Bit) {
  const struct { uint16_t version; int32_t result; } casos[] = {
      {0x0000, 1}, {0x06FF, 1}, {0x0700, 0}, {0x0701, 0}, {0x8000, 0}, {0xFFFF, 0}};
  for (const auto &c : casos) {
    Host h(c.version);
    prepare(h);
    EXPECT_EQ(h.call(routine()), c.result) << std::hex << c.version;
    EXPECT_EQ(h.log().empty(), c.result == 1) << std::hex << c.version << ": " << describe(h.log());
  }
}

TEST_P(Frame, RefusedBeginCallEndsWithoutEndCall) {
  Host h;
  prepare(h);
  h.fail_at(0);
  EXPECT_EQ(h.call(routine()), 1);
  ASSERT_EQ(h.log().size(), 1u) << describe(h.log());
  EXPECT_EQ(h.log()[0].op, Op::BeginCall);
}

TEST_P(Frame, EachFailingArgumentOperationIsFollowedByExactlyOneEndCall) {
  for (std::size_t k = 1; k + 1 < operations(); ++k) {
    Host h;
    prepare(h);
    h.fail_at(k);
    EXPECT_EQ(h.call(routine()), 1) << "operation " << k << " failing";
    const auto &log = h.log();
    ASSERT_EQ(log.size(), k + 2) << "operation " << k << " failing: " << describe(log);
    EXPECT_FALSE(log[k].ok);
    EXPECT_EQ(log[k].op, log_op(GetParam().dialogo[k - 1].op));
    EXPECT_EQ(log.back().op, Op::EndCall);
    for (std::size_t i = 0; i + 1 < log.size(); ++i) EXPECT_NE(log[i].op, Op::EndCall);
  }
}

// A failing fetch that filled its argument all the same has still failed:
// the routine goes no further, so nothing is computed or written.
TEST_P(Frame, FailedFetchThatDeliveredStopsTheRoutine) {
  Host lent;
  prepare(lent);
  for (std::size_t k = 1; k + 1 < operations(); ++k) {
    if (!es_busqueda(log_op(GetParam().dialogo[k - 1].op))) continue;
    Host h;
    prepare(h);
    h.deliver_when_failing(true);
    h.fail_at(k);
    EXPECT_EQ(h.call(routine()), 1) << "operation " << k << " failing";
    ASSERT_EQ(h.log().size(), k + 2) << "operation " << k << " failing: " << describe(h.log());
    EXPECT_EQ(contenido(h), contenido(lent)) << "operation " << k << " failing";
  }
}

// Success is any nonzero answer, not only 1.
TEST_P(Frame, AnyNonzeroAnswerIsSuccess) {
  Host uno;
  prepare(uno);
  siembra_generador(1);
  ASSERT_EQ(uno.call(routine()), 0);
  for (int32_t answer : {2, -1, INT32_MIN}) {
    Host h;
    prepare(h);
    h.answer_success_with(answer);
    siembra_generador(1);
    EXPECT_EQ(h.call(routine()), 0) << answer;
    EXPECT_EQ(describe(h.log()), describe(uno.log())) << answer;
    EXPECT_EQ(contenido(h), contenido(uno)) << answer;
  }
}

TEST_P(Frame, FailingEndCallIsIgnored) {
  Host h;
  prepare(h);
  h.fail_at(operations() - 1);
  EXPECT_EQ(h.call(routine()), 0);
  EXPECT_EQ(h.log().size(), operations());
}

TEST_P(Frame, OnlyTheLow16BitsOfTheTagReachTheHost) {
  for (uint32_t slot : {0xABCD1234u, 0xFFFF0000u, 0x0001FFFFu}) {
    Host h;
    prepare(h);
    Host::Options o;
    o.call_tag = slot;
    EXPECT_EQ(h.call(routine(), o), 0);
    ASSERT_EQ(h.log().size(), operations());
    for (const Record &r : h.log()) expect_arguments(r, h, slot & 0xFFFF);
  }
}

TEST_P(Frame, ParametersFourAndFiveAreNeverRead) {
  Host plain, noisy;
  prepare(plain);
  prepare(noisy);
  Host::Options o;
  o.unused4 = reinterpret_cast<void *>(uintptr_t{0xDEADBEEF});
  o.unused5 = reinterpret_cast<void *>(uintptr_t{1});
  siembra_generador(1);  // RMDLLrand draws the same value both times
  const int32_t plain_result = plain.call(routine());
  siembra_generador(1);
  EXPECT_EQ(noisy.call(routine(), o), plain_result);
  ASSERT_EQ(noisy.log().size(), plain.log().size());
  for (std::size_t i = 0; i < plain.log().size(); ++i) {
    EXPECT_EQ(noisy.log()[i].op, plain.log()[i].op);
    EXPECT_EQ(noisy.log()[i].value, plain.log()[i].value);
    EXPECT_EQ(noisy.log()[i].text, plain.log()[i].text);
  }
}

// A host that answers success without delivering: the fetch counts as failed,
// nothing is written through what the host left behind.  The library's own
// empty text, lent back, is no room to write a name into.
TEST_P(Frame, FetchThatDeliversNothingCountsAsFailed) {
  const auto &pasos = GetParam().dialogo;
  const struct { refhost::Misbehaviour m; Op op; } casos[] = {
      {refhost::Misbehaviour::TextNotSet, Op::GetStringArg},
      {refhost::Misbehaviour::ValuePointerMoved, Op::GetIntegerArg},
      {refhost::Misbehaviour::ValuePointerNulled, Op::GetIntegerArg},
      {refhost::Misbehaviour::TextIsTheEmptyText, Op::GetStringArg},
  };
  for (const auto &c : casos) {
    const auto first = std::find_if(pasos.begin(), pasos.end(), [&](const Paso &p) { return log_op(p.op) == c.op; });
    if (first == pasos.end()) continue;
    Host h;
    prepare(h);
    h.misbehave(c.m);
    if (c.m == refhost::Misbehaviour::TextIsTheEmptyText && !writes_into_a_text()) {
      // An empty path is harmless: the C runtime refuses it.
      EXPECT_EQ(h.call(routine()), 0);
      EXPECT_EQ(h.log().size(), operations());
      continue;
    }
    EXPECT_EQ(h.call(routine()), 1) << int(c.m);
    const std::size_t k = std::size_t(first - pasos.begin()) + 1;
    ASSERT_EQ(h.log().size(), k + 2) << int(c.m) << ": " << describe(h.log());
    EXPECT_EQ(h.log().back().op, Op::EndCall);
    EXPECT_TRUE(h.guards_intact());
    if (c.m == refhost::Misbehaviour::ValuePointerMoved) {
      EXPECT_EQ(h.moved_value(), h.log()[k].value) << "written through the moved pointer";
    }
  }
}

// Every integer argument in turn takes the largest and smallest integers,
// -1, 0 and dates at the calendar's edges, valid and invalid, the others
// their example: the routine stores what its row states, by the row's own
// reference.  A room told above the text's real room is the caller's fault
// and is not tried.
TEST_P(Frame, EdgeIntegersInEveryIntegerArgumentStoreWhatTheRowStates) {
  const int32_t valores[] = {INT32_MIN, INT32_MAX, -1, 0, 1, 101, 1231, 20070229, 20070230, 20071231,
                             20080229, 20080301, 19000301, 21000228, 99991231, 2147481231, 2147483629};
  constexpr std::size_t ROOM = 256;
  const filas::Valores ejemplo = filas::ejemplo(GetParam(), ROOM);
  for (std::size_t pos = 0; pos < ejemplo.size(); ++pos) {
    const Papel papel = GetParam().argumentos[pos].papel;
    if (filas::es_texto(papel)) continue;
    for (int32_t v : valores) {
      if (papel == Papel::Tamano && v > int32_t(ROOM)) continue;
      filas::Valores antes = ejemplo;
      antes[pos].entero = v;
      Host h;
      filas::presta(h, GetParam(), antes);
      const std::string caso = "position " + std::to_string(pos) + " = " + std::to_string(v);
      EXPECT_EQ(h.call(routine()), 0) << caso;
      EXPECT_EQ(h.log().size(), operations()) << caso;
      EXPECT_TRUE(h.guards_intact()) << caso;
      const filas::Valores esperados = GetParam().guarda(antes);
      const filas::Valores vistos = filas::contenido(h, GetParam());
      EXPECT_TRUE(filas::coinciden(esperados, vistos))
          << caso << ": left " << filas::muestra(vistos) << ", not " << filas::muestra(esperados);
    }
  }
}

// The rows whose routine the table has: a row without one fails once, in
// EntryTable.  gtest asks for them when it starts, once the library loads.
std::vector<Fila> filas_con_rutina() {
  std::vector<Fila> f;
  for (const Fila &fila : filas::FILAS)
    if (biblioteca().find(fila.nombre)) f.push_back(fila);
  return f;
}

INSTANTIATE_TEST_SUITE_P(Routines, Frame, ::testing::ValuesIn(filas_con_rutina()),
                         [](const auto &info) { return std::string(info.param.nombre); });

std::vector<std::string> nombres_de_la_tabla() {
  std::vector<std::string> n;
  for (const EntryRow &row : biblioteca().rows()) n.push_back(row.name);
  return n;
}

// The rows of the tests are the table's, in its order: where they part, a
// line names each routine that lacks its row or its place in the table.
TEST(EntryTable, RowsInOrderEndedByAZeroRow) {
  ASSERT_TRUE(biblioteca().loaded()) << biblioteca().error;
  const std::vector<std::string> lineas = filas::desacuerdos(nombres_de_la_tabla());
  for (const std::string &l : lineas) ADD_FAILURE() << l;
  if (!lineas.empty()) return;
  const EntryRow *table = biblioteca().table;
  for (std::size_t i = 0; i < filas::FILAS.size(); ++i) {
    ASSERT_NE(table[i].name, nullptr) << "row " << i;
    EXPECT_STREQ(table[i].name, filas::FILAS[i].nombre) << "row " << i;
    EXPECT_STREQ(table[i].name2, table[i].name) << "row " << i;
    EXPECT_EQ(reinterpret_cast<void *>(table[i].routine), biblioteca().exported(table[i].name))
        << "row " << i << " and the export of its name";
  }
  const EntryRow &end = table[filas::FILAS.size()];
  EXPECT_EQ(end.name, nullptr);
  EXPECT_EQ(end.routine, nullptr);
  EXPECT_EQ(end.name2, nullptr);
  EXPECT_EQ(biblioteca().rows().size(), filas::FILAS.size());
}

}  // namespace

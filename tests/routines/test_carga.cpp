// How the suite reaches the library: through the loader that hosts use, and
// through every host's calling convention.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "biblioteca.h"
#include "filas.h"

namespace {

#if defined(_WIN32)
// The suite took the base the DLL's header asks for before it loaded the
// DLL, so the loader put it elsewhere: every word of RM_EntryPoints is seen
// as the base relocations left it, pointing into the image where it lies.
TEST(Carga, AwayFromThePreferredBaseEveryWordOfTheTableIsRelocated) {
  ASSERT_TRUE(biblioteca().loaded()) << biblioteca().error;
  ASSERT_NE(preferida().base, 0u) << "no PE header read from " << refhost::default_library_path();
  EXPECT_NE(cargada().base, preferida().base);
  EXPECT_TRUE(cargada().contiene(biblioteca().table));
  ASSERT_EQ(biblioteca().rows().size(), filas::FILAS.size())
      << "EntryTable names each routine on which the table and tests/filas.h part";
  for (const EntryRow &row : biblioteca().rows()) {
    EXPECT_TRUE(cargada().contiene(row.name)) << row.name;
    EXPECT_TRUE(cargada().contiene(row.name2)) << row.name;
    EXPECT_TRUE(cargada().contiene(reinterpret_cast<const void *>(row.routine))) << row.name;
  }
}
#endif

// A routine that the table lacks fails the test that asks for it, by its
// name, and the call goes on: it returns 1 and asks nothing of the host.
TEST(Carga, ARoutineTheTableLacksFailsItsTestByName) {
  static Routine r = nullptr;  // reached from the assertion's own scope
  EXPECT_NONFATAL_FAILURE(r = rutina("RMDLLnada"), "RMDLLnada is not in RM_EntryPoints");
  ASSERT_NE(r, nullptr);
  refhost::Host h;
  EXPECT_EQ(h.call(r), 1);
  EXPECT_TRUE(h.log().empty());
}

// A routine of a test table of its own: I tells them apart.
template <std::size_t I>
int32_t RM_CALL de_la_tabla(void *, uint32_t, void *, void *, void *, const HostServices *) {
  return int32_t(I);
}

template <std::size_t... I>
std::vector<Routine> de_las_tablas(std::index_sequence<I...>) {
  return {&de_la_tabla<I>...};
}

// However many libraries a host loads, each table is kept, so that each of
// their routines is named by its row: the library's own, loaded first, and
// those of forty tables after it.
TEST(Carga, EveryTableLoadedNamesItsRoutines) {
  constexpr std::size_t TABLAS = 40;
  struct Tabla {
    std::string nombre;
    EntryRow filas[2];
  };
  static const std::vector<Routine> rutinas = de_las_tablas(std::make_index_sequence<TABLAS>());
  static const std::vector<Tabla> tablas = [] {  // kept, as a library's table is
    std::vector<Tabla> t(TABLAS);
    for (std::size_t i = 0; i < TABLAS; ++i) {
      t[i].nombre = "RMDLLtabla" + std::to_string(i);
      t[i].filas[0] = {t[i].nombre.c_str(), rutinas[i], t[i].nombre.c_str()};
      t[i].filas[1] = {nullptr, nullptr, nullptr};
      refhost::remember_table(t[i].filas);
    }
    return t;
  }();
  EXPECT_EQ(refhost::routine_name(rutina_de_fila("RMDLLrand")), "RMDLLrand");
  for (std::size_t i = 0; i < TABLAS; ++i) EXPECT_EQ(refhost::routine_name(rutinas[i]), tablas[i].nombre);
}

#if defined(__i386__)
// Removes its six parameters itself, as no routine may.
int32_t __attribute__((stdcall)) quita_sus_parametros(void *, uint32_t, void *, void *, void *,
                                                       const HostServices *) {
  return 0;
}

// A routine that is not cdecl ends the process at once, with a line that
// names it, instead of leaving the caller's stack 24 bytes off.  Its status
// is the one the README and hostcall's help give, apart from the emulated
// machine's 125, which ./run --win32 reports as the machine's failure.
TEST(Convencion, ARoutineThatRemovesItsOwnParametersIsNamed) {
  static const EntryRow tabla[] = {
      {"RMDLLstdcall", reinterpret_cast<Routine>(&quita_sus_parametros), "RMDLLstdcall"},
      {nullptr, nullptr, nullptr},
  };
  refhost::remember_table(tabla);
  EXPECT_EXIT(
      {
        refhost::Host host;
        host.call(tabla[0].routine);
      },
      ::testing::ExitedWithCode(5),
      "^RMDLLstdcall: the stack pointer came back 24 bytes higher than the call left it: the "
      "routine removed its six parameters itself, as a stdcall routine does");
}
#endif

}  // namespace

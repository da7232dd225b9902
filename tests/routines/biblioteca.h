// The library under test, loaded once through the platform loader.
#ifndef RUTINAS_TESTS_BIBLIOTECA_H
#define RUTINAS_TESTS_BIBLIOTECA_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>

#include "loader.h"
#include "refhost.h"

const refhost::Library &biblioteca();

#if defined(_WIN32)
// An image's address range.
struct Imagen {
  uintptr_t base = 0;
  std::size_t tamano = 0;
  bool contiene(const void *p) const {
    const auto a = reinterpret_cast<uintptr_t>(p);
    return a >= base && a - base < tamano;
  }
};
// Where the DLL's header asks to be loaded, which the suite reserves before
// the load; and where the loader put it instead.
Imagen preferida();
Imagen cargada();
#endif

// The routine of the named row of RM_EntryPoints.  When the table lacks it,
// the test fails with a line that names it, and a stand-in that refuses
// (returns 1) without a word to the host is handed back instead.  The test
// that asks counts as one of the routine's own (routine_tests_check.py reads
// which tests asked, RUTINAS_PRUEBAS).
Routine rutina(const std::string &nombre);
// The same for a test that takes the routine as one row among others, or to
// try something else than the routine (the frame over every row, the
// threads, the reference host): it counts as none of the routine's own.
Routine rutina_de_fila(const std::string &nombre);

// The C runtime generator that the library's rand draws from, as seen from
// the calling thread: seeding it, and drawing from it as the library would.
void siembra_generador(unsigned semilla);
int saca_del_generador();

// A thread that calls into the library, started after it was loaded.
std::thread lanza_hilo(std::function<void()> cuerpo);

// Runs `cuerpo` on a thread that was started before the library was loaded,
// as a host's own threads may be, and waits for it: Windows tells a DLL
// nothing of such a thread.  One thread, for the whole run.
void en_hilo_anterior(std::function<void()> cuerpo);

#endif

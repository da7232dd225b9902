#include "biblioteca.h"

#include <gtest/gtest.h>

#include <cstdlib>

#if defined(RUTINAS_CARGADOR_PE)
#include "pehost.h"
#endif

const refhost::Library &biblioteca() {
  static const refhost::Library lib = refhost::load_library(refhost::default_library_path());
  return lib;
}

Routine rutina(const std::string &nombre) {
  EXPECT_TRUE(biblioteca().loaded()) << biblioteca().error;
  const Routine r = biblioteca().find(nombre);
  EXPECT_NE(r, nullptr) << nombre << " is not in RM_EntryPoints";
  return r;
}

#if defined(RUTINAS_CARGADOR_PE)
// The DLL's C runtime is the PE test host's model of msvcrt, and every thread
// that calls into the DLL attaches to it first, as Windows would attach it.
void siembra_generador(unsigned semilla) { pehost::seed_rand(semilla); }
int saca_del_generador() { return pehost::draw_rand(); }

std::thread lanza_hilo(std::function<void()> cuerpo) {
  auto *image = static_cast<pehost::Image *>(biblioteca().handle);
  return std::thread([image, cuerpo = std::move(cuerpo)] {
    pehost::ThreadAttachment attached(*image);
    EXPECT_TRUE(attached.ok()) << attached.error();
    if (attached.ok()) cuerpo();
  });
}
#else
// The library shares the program's C runtime.
void siembra_generador(unsigned semilla) { std::srand(semilla); }
int saca_del_generador() { return std::rand(); }

std::thread lanza_hilo(std::function<void()> cuerpo) { return std::thread(std::move(cuerpo)); }
#endif

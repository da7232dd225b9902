#include "biblioteca.h"

#include <gtest/gtest.h>

#include <cstdlib>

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

// The library shares the program's C runtime.
void siembra_generador(unsigned semilla) { std::srand(semilla); }
int saca_del_generador() { return std::rand(); }

std::thread lanza_hilo(std::function<void()> cuerpo) { return std::thread(std::move(cuerpo)); }

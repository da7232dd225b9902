#include "biblioteca.h"

#include <gtest/gtest.h>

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

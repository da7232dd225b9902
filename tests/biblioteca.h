// The library under test, loaded once through the platform loader.
#ifndef RUTINAS_TESTS_BIBLIOTECA_H
#define RUTINAS_TESTS_BIBLIOTECA_H

#include "loader.h"
#include "refhost.h"

const refhost::Library &biblioteca();

// The routine of the named row of RM_EntryPoints; fails the test when absent.
Routine rutina(const std::string &nombre);

#endif

// RM_EntryPoints, row by row: the tests' one statement of the routines'
// names and their order, written out apart from the library's own list.
// The tests that walk the table compare it with this; pe_check.py reads the
// names between the quotes below.
#ifndef RUTINAS_TESTS_FILAS_H
#define RUTINAS_TESTS_FILAS_H

#include <string>
#include <vector>

inline const std::vector<std::string> FILAS = {
    "RMDLLrand",      "RMDLL_getcwd", "RMDLL_mkdir",    "RMDLL_chdir",   "RMDLL_rmdir",
    "RMDLLfecha_val", "RMDLLdia_mas", "RMDLLdia_menos", "RMDLLdif_dias", "RMDLLdia_sem",
};

#endif

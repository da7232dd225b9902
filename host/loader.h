// Loads the library and reads its entry table.  The build compiles one
// loader: the platform's (dlopen, LoadLibrary) or, for the shipped 32-bit DLL
// on Linux, the PE test host's.
#ifndef RUTINAS_LOADER_H
#define RUTINAS_LOADER_H

#include "rutinas.h"

#include <string>
#include <vector>

namespace refhost {

struct Library {
  void *handle = nullptr;
  const EntryRow *table = nullptr;  // RM_EntryPoints
  std::string error;                // why it did not load, when it did not

  bool loaded() const { return table != nullptr; }
  // The address exported under `name`, or null.
  void *exported(const char *name) const;
  // The rows of RM_EntryPoints up to the first whose name is null.
  std::vector<EntryRow> rows() const;
  // The routine of the row named `name`, or null.
  Routine find(const std::string &name) const;
};

// The library's file beside the running program: librutinas.so or rutinas.dll;
// for an installed program on Linux, librutinas.so in the library directory.
std::string default_library_path();

Library load_library(const std::string &path);

}  // namespace refhost

#endif

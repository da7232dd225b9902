// Loads the library through the platform's loader (dlopen, LoadLibrary) and
// reads its entry table.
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

// Paths are UTF-8, on Windows too.
// The library's file beside the running program: librutinas.so or rutinas.dll;
// for an installed program on Linux, librutinas.so in the library directory.
std::string default_library_path();

// PATH is the file it names, a bare name too: one in the current folder, not
// one the loader would search for.  One thread at a time loads.
Library load_library(const std::string &path);

// Keeps a loaded table at hand for routine_name, as load_library does.
void remember_table(const EntryRow *table);
// The name of a routine in the tables of the libraries loaded so far, for
// the line that names a routine not cdecl.
std::string routine_name(Routine routine);

}  // namespace refhost

#endif

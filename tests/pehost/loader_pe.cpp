// The reference host's loader for the shipped 32-bit Windows DLL: the PE test
// host maps it into this 32-bit Linux process in place of the platform loader.
#include <cstdlib>

#include "loader.h"
#include "pehost.h"

namespace refhost {

namespace {

// The images this process loaded; each is unloaded (DLL_PROCESS_DETACH) when
// the process ends, on the thread that exits, as Windows would.
std::vector<pehost::Image *> &cargadas() {
  static std::vector<pehost::Image *> v;
  return v;
}

void descarga_todas() {
  for (pehost::Image *image : cargadas()) delete image;
  cargadas().clear();
}

}  // namespace

std::string default_library_path() { return RUTINAS_PE_DLL_DEFAULT; }

void *Library::exported(const char *name) const {
  return handle ? static_cast<pehost::Image *>(handle)->exported(name) : nullptr;
}

Library load_library(const std::string &path) {
  Library lib;
  pehost::Loaded loaded = pehost::load(path);
  if (!loaded.image) {
    lib.error = loaded.error;
    return lib;
  }
  if (cargadas().empty()) std::atexit(descarga_todas);
  cargadas().push_back(loaded.image.get());
  lib.handle = loaded.image.release();
  lib.table = static_cast<const EntryRow *>(lib.exported("RM_EntryPoints"));
  if (!lib.table) lib.error = path + " exports no RM_EntryPoints";
  return lib;
}

}  // namespace refhost

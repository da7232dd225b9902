// The reference host's loader for the shipped 32-bit Windows DLL: the PE test
// host maps it into this 32-bit Linux process in place of the platform loader.
//
// Every call into a routine is checked: the table the host reads is a copy of
// RM_EntryPoints whose routine words are the PE test host's checked calls,
// one for each routine address, and the routines' exports answer the same
// ones.  So a row and an export agree exactly when the DLL's own words do.
//
// RUTINAS_PE_LOADER=xp loads the DLL as Windows XP's loader would
// (pehost::LoadOptions::xp_loader); unset or empty, as Windows Vista's and
// later ones do.
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "loader.h"
#include "pehost.h"

namespace refhost {

namespace {

struct Cargada {
  std::unique_ptr<pehost::Image> image;
  std::vector<EntryRow> filas;                 // RM_EntryPoints, end row included
  std::map<const void *, Routine> comprobadas;  // routine address -> its checked call
};

// The images this process loaded; each is unloaded (DLL_PROCESS_DETACH) when
// the process ends, on the thread that exits, as Windows would.
std::vector<std::unique_ptr<Cargada>> &cargadas() {
  static std::vector<std::unique_ptr<Cargada>> v;
  return v;
}

void descarga_todas() { cargadas().clear(); }

const Cargada *cargada_de(const void *handle) {
  for (const auto &c : cargadas())
    if (c->image.get() == handle) return c.get();
  return nullptr;
}

// The rows up to the end row, each routine behind its checked call.
std::string copia_comprobada(Cargada &c, const EntryRow *tabla) {
  for (const EntryRow *fila = tabla;; ++fila) {
    if (!c.image->contains(fila, sizeof *fila))
      return c.image->name() + ": RM_EntryPoints runs past the image without an end row";
    EntryRow copia = *fila;
    if (copia.routine) {
      auto [at, nueva] = c.comprobadas.try_emplace(reinterpret_cast<const void *>(copia.routine));
      if (nueva) {
        std::string error;
        at->second = reinterpret_cast<Routine>(pehost::checked_routine(
            reinterpret_cast<void *>(copia.routine),
            c.image->name() + "!" + (copia.name ? copia.name : "?"), &error));
        if (!at->second) return error;
      }
      copia.routine = at->second;
    }
    c.filas.push_back(copia);
    if (!copia.name) return {};
  }
}

}  // namespace

std::string default_library_path() { return RUTINAS_PE_DLL_DEFAULT; }

void *Library::exported(const char *name) const {
  const Cargada *c = cargada_de(handle);
  if (!c) return nullptr;
  void *address = c->image->exported(name);
  const auto checked = c->comprobadas.find(address);
  return checked == c->comprobadas.end() ? address : reinterpret_cast<void *>(checked->second);
}

Library load_library(const std::string &path) {
  Library lib;
  pehost::LoadOptions options;
  if (const char *loader = std::getenv("RUTINAS_PE_LOADER"); loader && *loader) {
    if (std::strcmp(loader, "xp") != 0) {
      lib.error = std::string("RUTINAS_PE_LOADER=") + loader + ": the only loader it names is xp";
      return lib;
    }
    options.xp_loader = true;
  }
  pehost::Loaded loaded = pehost::load(path, options);
  if (!loaded.image) {
    lib.error = loaded.error;
    return lib;
  }
  if (cargadas().empty()) std::atexit(descarga_todas);
  auto c = std::make_unique<Cargada>();
  c->image = std::move(loaded.image);
  lib.handle = c->image.get();
  const auto *tabla = static_cast<const EntryRow *>(c->image->exported("RM_EntryPoints"));
  if (!tabla) {
    lib.error = path + " exports no RM_EntryPoints";
  } else if (std::string error = copia_comprobada(*c, tabla); !error.empty()) {
    lib.error = error;
  } else {
    lib.table = c->filas.data();
  }
  cargadas().push_back(std::move(c));
  return lib;
}

}  // namespace refhost

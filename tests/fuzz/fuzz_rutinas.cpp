// Any routine, with any argument values, any interface version and call tag
// and any host operation failing, through the reference host: the routine
// frame's rules hold and the stored values are those its row in filas.h
// states.
#include <cstdio>
#include <cstdlib>

#include "filas_host.h"
#include "fuzz_input.h"
#include "rutinas_exports.h"

using refhost::Op;

namespace {

void comprueba(bool cond) {
  if (!cond) std::abort();
}

// Each routine of the table linked in, by the row that states it.
struct Objetivo {
  const filas::Fila *fila;
  Routine rutina;
};

const std::vector<Objetivo> &objetivos() {
  static const std::vector<Objetivo> o = [] {
    std::vector<std::string> tabla;
    std::vector<Objetivo> o;
    for (std::size_t n = 0; RM_EntryPoints[n].name; ++n) {
      tabla.push_back(RM_EntryPoints[n].name);
      o.push_back({filas::busca(RM_EntryPoints[n].name), RM_EntryPoints[n].routine});
    }
    // A routine without its row would be fuzzed on its failure path only.
    const std::vector<std::string> lineas = filas::desacuerdos(tabla);
    for (const std::string &l : lineas) std::fprintf(stderr, "fuzz_rutinas: %s\n", l.c_str());
    if (!lineas.empty()) std::exit(1);
    return o;
  }();
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  objetivos();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  Entrada in{data, size};
  const Objetivo &objetivo = objetivos()[in.lee<uint8_t>() % objetivos().size()];
  const filas::Fila &fila = *objetivo.fila;
  const uint8_t fallo = in.lee<uint8_t>();
  const uint8_t v = in.lee<uint8_t>();
  const uint16_t version = v < 16 ? in.lee<uint16_t>() : uint16_t(0x0700 + v);  // mostly acceptable
  const uint32_t tag = in.lee<uint32_t>();
  const int32_t a = in.lee<int32_t>(), b = in.lee<int32_t>(), c = in.lee<int32_t>();
  const std::size_t capacidad = 10 + in.lee<uint8_t>() % 64;

  // The integers take a, b and c in their order; a room lies between -2 and
  // the real room of the text before it; a text written into is lent full,
  // a path empty (the C runtime refuses it: nothing is touched).
  const int32_t enteros[] = {a, b, c};
  std::size_t siguiente = 0;
  filas::Valores lent;
  for (const filas::Argumento &arg : fila.argumentos) {
    switch (arg.papel) {
      case filas::Papel::Fecha:
      case filas::Papel::Resultado:
      case filas::Papel::Cuenta:
        lent.push_back({enteros[siguiente++ % 3], {}});
        break;
      case filas::Papel::Tamano:
        lent.push_back({std::abs(enteros[siguiente++ % 3] % int32_t(capacidad + 3)) - 2, {}});
        break;
      case filas::Papel::Ruta:
        lent.push_back({0, std::string(256, '\0')});
        break;
      case filas::Papel::Salida:
        lent.push_back({0, std::string(capacidad - 1, '#') + '\0'});
        break;
    }
  }
  refhost::Host h(version);
  filas::presta(h, fila, lent);
  if (fallo < 8) h.fail_at(fallo);

  refhost::Host::Options o;
  o.call_tag = tag;
  o.unused4 = reinterpret_cast<void *>(uintptr_t(b));
  o.unused5 = reinterpret_cast<void *>(uintptr_t(c));
  const int32_t r = h.call(objetivo.rutina, o);
  const auto &log = h.log();
  comprueba(r == 0 || r == 1);
  comprueba(h.guards_intact());
  if (version < 0x0700) {
    comprueba(r == 1 && log.empty());
    return 0;
  }
  comprueba(!log.empty() && log.front().op == Op::BeginCall);
  for (const auto &rec : log) comprueba(rec.call_tag() == (tag & 0xFFFF));
  if (!log.front().ok) {
    comprueba(r == 1 && log.size() == 1);
    return 0;
  }
  // Exactly one EndCall, last; nothing after a failed operation but it.
  comprueba(log.back().op == Op::EndCall);
  bool fallida = false;
  for (std::size_t i = 1; i + 1 < log.size(); ++i) {
    comprueba(log[i].op != Op::EndCall && log[i].op != Op::BeginCall);
    comprueba(!fallida);
    fallida = !log[i].ok;
  }
  comprueba(r == (fallida ? 1 : 0));
  if (r != 0) return 0;

  // Every operation succeeded: what was stored is what the row states.
  comprueba(filas::coinciden(fila.guarda(lent), filas::contenido(h, fila)));
  return 0;
}

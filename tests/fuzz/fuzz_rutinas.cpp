// Any routine, with any argument values, any interface version and call tag
// and any host operation failing, through the reference host: the routine
// frame's rules hold and the stored values are the calendar's.
#include <cstdlib>

#include "fecha.h"
#include "fuzz_input.h"
#include "paseo.h"
#include "refhost.h"
#include "referencia.h"
#include "rutinas_exports.h"

using refhost::Op;

namespace {

void comprueba(bool cond) {
  if (!cond) std::abort();
}

bool valida(int32_t fecha) {
  return fecha > 0 && fecha % 100 >= 1 &&
         fecha % 100 <= referencia::dias_del_mes(fecha / 10000, fecha / 100 % 100);
}

// The routines' rows of the table linked in, up to its end row.
const std::size_t FILAS_DE_RUTINAS = [] {
  std::size_t n = 0;
  while (RM_EntryPoints[n].name) ++n;
  return n;
}();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  Entrada in{data, size};
  const EntryRow &fila = RM_EntryPoints[in.lee<uint8_t>() % FILAS_DE_RUTINAS];
  const uint8_t fallo = in.lee<uint8_t>();
  const uint8_t v = in.lee<uint8_t>();
  const uint16_t version = v < 16 ? in.lee<uint16_t>() : uint16_t(0x0700 + v);  // mostly acceptable
  const uint32_t tag = in.lee<uint32_t>();
  const int32_t a = in.lee<int32_t>(), b = in.lee<int32_t>(), c = in.lee<int32_t>();
  const std::size_t capacidad = 10 + in.lee<uint8_t>() % 64;

  const std::string nombre = fila.name;
  refhost::Host h(version);
  int texto = -1;
  if (nombre == "RMDLL_getcwd") {
    texto = h.add_text(std::string(capacidad - 1, 'x'), capacidad);
    h.add_integer(std::abs(a % int32_t(capacidad + 3)) - 2);  // -2 up to the real room
  } else if (nombre == "RMDLL_mkdir" || nombre == "RMDLL_chdir" || nombre == "RMDLL_rmdir") {
    texto = h.add_text("");  // refused by the C runtime: nothing is touched
  } else if (nombre == "RMDLLfecha_val") {
    h.add_integer(a);
    h.add_integer(b);
  } else if (nombre == "RMDLLdia_mas" || nombre == "RMDLLdia_menos") {
    h.add_integer(a);
  } else if (nombre == "RMDLLdif_dias") {
    h.add_integer(a);
    h.add_integer(b);
    h.add_integer(c);
  } else if (nombre == "RMDLLdia_sem") {
    h.add_integer(a);
    texto = h.add_text(std::string(capacidad - 1, '#'), capacidad);
  }
  const std::string antes = texto >= 0 ? h.text_bytes(texto) : "";
  if (fallo < 8) h.fail_at(fallo);

  refhost::Host::Options o;
  o.call_tag = tag;
  o.unused4 = reinterpret_cast<void *>(uintptr_t(b));
  o.unused5 = reinterpret_cast<void *>(uintptr_t(c));
  const int32_t r = h.call(fila.routine, o);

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

  // Every operation succeeded: what was stored is what the plain walks give.
  if (nombre == "RMDLLfecha_val") {
    comprueba(h.integer(0) == a && h.integer(1) == (valida(a) ? 1 : 0));
  } else if (nombre == "RMDLLdia_mas" || nombre == "RMDLLdia_menos") {
    int64_t esperada = a;
    if (valida(a)) {
      Fecha f = paseo::separa(a);
      if (nombre == "RMDLLdia_mas") paseo::siguiente(&f);
      else paseo::anterior(&f);
      const int64_t p = int64_t{f.anio} * 10000 + f.mes * 100 + f.dia;
      // Beyond year 214748 and before year 0 the date stays.
      if (p <= INT32_MAX && valida(int32_t(p))) esperada = p;
    }
    comprueba(h.integer(0) == esperada);
  } else if (nombre == "RMDLLdif_dias") {
    comprueba(h.integer(0) == a && h.integer(1) == b);
    comprueba(h.integer(2) == (valida(a) && valida(b) ? paseo::dif(a, b) : c));
  } else if (nombre == "RMDLLdia_sem") {
    const std::string despues = h.text_bytes(texto);
    if (!valida(a)) {
      comprueba(despues == antes);
    } else {
      // The walk's name and its NUL, the lent bytes behind it untouched.
      const std::string &esperado = paseo::nombre(a);
      const std::size_t n = esperado.size() + 1;
      comprueba(despues.compare(0, n, esperado.c_str(), n) == 0);
      comprueba(despues.compare(n, std::string::npos, antes, n, std::string::npos) == 0);
    }
  } else if (nombre == "RMDLL_getcwd") {
    const int32_t room = h.integer(1);
    const std::string despues = h.text_bytes(texto);
    if (room <= 0) comprueba(despues == antes);
    else comprueba(despues.compare(std::size_t(room), std::string::npos, antes, std::size_t(room), std::string::npos) == 0);
  }
  return 0;
}

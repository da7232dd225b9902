// The routines as the tests state them, one row each, in the order of the
// rows of RM_EntryPoints: its name, how its arguments are lent, its dialogue
// with the host when every operation succeeds, and what it leaves in its
// arguments.  Written from what each routine must do, apart from the
// library's own list and code; the frame, the thread, the load and the fuzz
// tests walk these rows, and a routine of the table without a row here, or a
// row without a routine, fails with its name (EntryTable, in the test
// entry_table).  hostcall_cases.sh reads the names from the
// `.nombre = "..."` lines, and the documents' check each routine's
// arguments, as tests/artifacts/argumentos.cpp prints them.
//
// Plain data and the references of paseo.h only: a program outside the
// tests can walk the rows without the reference host.
#ifndef RUTINAS_TESTS_FILAS_H
#define RUTINAS_TESTS_FILAS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "paseo.h"

namespace filas {

// The flag bits, written out here apart from rutinas.h's RM_FLAG_*: the
// frame tests hold the flags the routines pass to these, and hostcall's
// trace cases hold rutinas.h's names to the same values.
inline constexpr uint32_t BIT_FETCH = 0x20, BIT_STORE = 0x2000, BIT_RESULT = 0x20000,
                          BIT_CALENDAR = 0x40000, BIT_TEXT = 0x400000;

// What an argument is to the routine; its position is its place in the row.
enum class Papel {
  Fecha,      // an integer: a packed date it reads (and a step writes back)
  Resultado,  // an integer it fetches and then overwrites with its answer
  Cuenta,     // an integer it fetches and overwrites with a count, or stores
              // back as it came when there is none
  Tamano,     // an integer: the bytes it may write into the text before it
  Ruta,       // a text it reads: a path (lent empty, the C runtime refuses it)
  Salida,     // a text it writes into, in place
};

inline bool es_texto(Papel p) { return p == Papel::Ruta || p == Papel::Salida; }
// Whether the routine uses the value the argument brings, in what it does or
// in what it stores: what the documents call read.
inline bool se_lee(Papel p) { return p != Papel::Resultado && p != Papel::Salida; }

struct Argumento {
  Papel papel;
  int32_t ejemplo = 0;  // an integer's value in the dialogue; a text is lent empty
};

enum class Op { GetIntegerArg, GetStringArg, PutIntegerArg, PutStringArg };

// One argument operation between BeginCall and EndCall.
struct Paso {
  Op op;
  int32_t posicion;
  uint32_t flags;
};

// An argument as the host holds it: an integer, or the whole room of a text.
struct Valor {
  int32_t entero = 0;
  std::string bytes;
  // Leading bytes of a text that are the C runtime's to fill (the working
  // directory's name): what they hold is not stated here.
  std::size_t libres = 0;
};
using Valores = std::vector<Valor>;

// Every stated byte alike; the bytes left to the C runtime are not compared.
inline bool coinciden(const Valores &esperados, const Valores &vistos) {
  if (esperados.size() != vistos.size()) return false;
  for (std::size_t i = 0; i < esperados.size(); ++i) {
    const Valor &e = esperados[i], &v = vistos[i];
    const std::size_t desde = std::min(e.libres, e.bytes.size());
    if (e.entero != v.entero || e.bytes.size() != v.bytes.size() ||
        e.bytes.compare(desde, std::string::npos, v.bytes, desde, std::string::npos) != 0)
      return false;
  }
  return true;
}

// For a failure's message: each integer, each text up to its zero byte.
inline std::string muestra(const Valores &v) {
  std::string s;
  for (const Valor &x : v) {
    if (!s.empty()) s += ", ";
    s += x.bytes.empty() ? std::to_string(x.entero) : '"' + std::string(x.bytes.c_str()) + '"';
  }
  return s;
}

struct Fila {
  const char *nombre;
  std::vector<Argumento> argumentos;
  std::vector<Paso> dialogo;
  // What the arguments hold after a call in which every operation succeeded,
  // from what they held before it.
  Valores (*guarda)(Valores);
};

// A packed date is valid when its split names a day: days 1 to the month's
// length, where a month outside 1 to 12 takes February's.
inline bool valida(int32_t fecha) {
  return fecha > 0 && fecha % 100 >= 1 &&
         fecha % 100 <= referencia::dias_del_mes(fecha / 10000, fecha / 100 % 100);
}

// The next or the previous day of a packed date, by the walk; a date that is
// invalid, or whose neighbour is no valid packed date (beyond year 214748,
// before year 0), stays as it came.
inline int32_t paso(int32_t fecha, bool adelante) {
  if (!valida(fecha)) return fecha;
  Fecha f = paseo::separa(fecha);
  if (adelante) paseo::siguiente(&f);
  else paseo::anterior(&f);
  const int64_t p = int64_t{f.anio} * 10000 + f.mes * 100 + f.dia;
  return p <= INT32_MAX && valida(int32_t(p)) ? int32_t(p) : fecha;
}

inline Valores sin_cambio(Valores v) { return v; }

inline const std::vector<Fila> FILAS = {
    {.nombre = "RMDLLrand",
     .argumentos = {},
     .dialogo = {{Op::PutIntegerArg, -1, BIT_RESULT | BIT_STORE}},
     .guarda = sin_cambio},  // its number goes to position -1, no argument
    {.nombre = "RMDLL_getcwd",
     .argumentos = {{Papel::Salida}, {Papel::Tamano, 256}},
     .dialogo = {{Op::GetStringArg, 0, BIT_FETCH},
                 {Op::GetIntegerArg, 1, BIT_FETCH},
                 {Op::PutStringArg, 0, BIT_STORE}},
     .guarda = [](Valores v) {
       // The name, within the room it was told; nothing beyond it.
       v[0].libres = std::size_t(std::max(v[1].entero, 0));
       return v;
     }},
    {.nombre = "RMDLL_mkdir",
     .argumentos = {{Papel::Ruta}},
     .dialogo = {{Op::GetStringArg, 0, BIT_TEXT | BIT_FETCH}},
     .guarda = sin_cambio},
    {.nombre = "RMDLL_chdir",
     .argumentos = {{Papel::Ruta}},
     .dialogo = {{Op::GetStringArg, 0, BIT_TEXT | BIT_FETCH}},
     .guarda = sin_cambio},
    {.nombre = "RMDLL_rmdir",
     .argumentos = {{Papel::Ruta}},
     .dialogo = {{Op::GetStringArg, 0, BIT_TEXT | BIT_FETCH}},
     .guarda = sin_cambio},
    {.nombre = "RMDLLfecha_val",
     .argumentos = {{Papel::Fecha, 20080229}, {Papel::Resultado, -7}},
     .dialogo = {{Op::GetIntegerArg, 0, BIT_CALENDAR | BIT_FETCH},
                 {Op::GetIntegerArg, 1, BIT_CALENDAR | BIT_FETCH},
                 {Op::PutIntegerArg, 1, BIT_CALENDAR | BIT_STORE}},
     .guarda = [](Valores v) {
       v[1].entero = valida(v[0].entero) ? 1 : 0;
       return v;
     }},
    {.nombre = "RMDLLdia_mas",
     .argumentos = {{Papel::Fecha, 20070228}},
     .dialogo = {{Op::GetIntegerArg, 0, BIT_CALENDAR | BIT_FETCH},
                 {Op::PutIntegerArg, 0, BIT_CALENDAR | BIT_STORE}},
     .guarda = [](Valores v) {
       v[0].entero = paso(v[0].entero, true);
       return v;
     }},
    {.nombre = "RMDLLdia_menos",
     .argumentos = {{Papel::Fecha, 20070301}},
     .dialogo = {{Op::GetIntegerArg, 0, BIT_CALENDAR | BIT_FETCH},
                 {Op::PutIntegerArg, 0, BIT_CALENDAR | BIT_STORE}},
     .guarda = [](Valores v) {
       v[0].entero = paso(v[0].entero, false);
       return v;
     }},
    {.nombre = "RMDLLdif_dias",
     .argumentos = {{Papel::Fecha, 20070101}, {Papel::Fecha, 20071231}, {Papel::Cuenta, 0}},
     .dialogo = {{Op::GetIntegerArg, 0, BIT_CALENDAR | BIT_FETCH},
                 {Op::GetIntegerArg, 1, BIT_CALENDAR | BIT_FETCH},
                 {Op::GetIntegerArg, 2, BIT_CALENDAR | BIT_FETCH},
                 {Op::PutIntegerArg, 2, BIT_CALENDAR | BIT_STORE}},
     .guarda = [](Valores v) {
       // An invalid date leaves the result as it came.
       if (valida(v[0].entero) && valida(v[1].entero)) v[2].entero = paseo::dif(v[0].entero, v[1].entero);
       return v;
     }},
    {.nombre = "RMDLLdia_sem",
     .argumentos = {{Papel::Fecha, 19990801}, {Papel::Salida}},
     .dialogo = {{Op::GetIntegerArg, 0, BIT_CALENDAR | BIT_FETCH},
                 {Op::GetStringArg, 1, BIT_TEXT},
                 {Op::PutStringArg, 1, BIT_TEXT | BIT_STORE}},
     .guarda = [](Valores v) {
       // The name and its zero byte over the lent text, the bytes behind
       // them untouched; an invalid date's text as it came.
       if (valida(v[0].entero)) {
         const std::string &n = paseo::nombre(v[0].entero);
         v[1].bytes.replace(0, n.size() + 1, n.c_str(), n.size() + 1);
       }
       return v;
     }},
};

// The arguments as the row's dialogue lends them: its integers, and each
// text empty in a room of `room` bytes.
inline Valores ejemplo(const Fila &f, std::size_t room = 256) {
  Valores v;
  for (const Argumento &a : f.argumentos)
    v.push_back(es_texto(a.papel) ? Valor{0, std::string(room, '\0')} : Valor{a.ejemplo, {}});
  return v;
}

// An argument as the documents give it: its position, whether it is a text
// or an integer, and whether the routine reads and writes it.
struct Uso {
  int32_t posicion;
  bool texto, leido, escrito;
};

// Each argument of the row: its result item at -1, if the dialogue has one,
// then each of its arguments.  Written is what the dialogue stores.
inline std::vector<Uso> usos(const Fila &f) {
  const auto guarda = [&f](int32_t p) {
    return std::any_of(f.dialogo.begin(), f.dialogo.end(), [p](const Paso &s) {
      return s.posicion == p && (s.op == Op::PutIntegerArg || s.op == Op::PutStringArg);
    });
  };
  std::vector<Uso> u;
  if (std::any_of(f.dialogo.begin(), f.dialogo.end(), [](const Paso &s) { return s.posicion == -1; }))
    u.push_back({-1, false, false, guarda(-1)});
  for (std::size_t i = 0; i < f.argumentos.size(); ++i) {
    const Papel p = f.argumentos[i].papel;
    u.push_back({int32_t(i), es_texto(p), se_lee(p), guarda(int32_t(i))});
  }
  return u;
}

// The row of a routine, or null.
inline const Fila *busca(const std::string &nombre) {
  for (const Fila &f : FILAS)
    if (nombre == f.nombre) return &f;
  return nullptr;
}

// Where the routines of RM_EntryPoints and these rows part, a line each that
// names the routine and where it lacks; none when they agree, order included.
inline std::vector<std::string> desacuerdos(const std::vector<std::string> &tabla) {
  std::vector<std::string> lineas;
  for (const std::string &n : tabla)
    if (!busca(n)) lineas.push_back(n + ": a routine of RM_EntryPoints with no row in tests/filas.h");
  for (const Fila &f : FILAS)
    if (std::find(tabla.begin(), tabla.end(), f.nombre) == tabla.end())
      lineas.push_back(std::string(f.nombre) +
                       ": a row of tests/filas.h that is no routine of RM_EntryPoints "
                       "(bridge/lista_rutinas.cmake lists them)");
  if (!lineas.empty()) return lineas;
  for (std::size_t i = 0; i < tabla.size(); ++i)
    if (tabla[i] != FILAS[i].nombre)
      lineas.push_back(tabla[i] + ": row " + std::to_string(i) + " of RM_EntryPoints, where tests/filas.h has " +
                       FILAS[i].nombre);
  return lineas;
}

}  // namespace filas

#endif

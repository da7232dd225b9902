// Speed of the inner operations and of every routine through a host that
// only moves values, with the ratios that tell whether the day count and the
// weekday cost the same whatever the span and what a day step costs beside a
// validation: each ratio times its two sides in alternation, so that a
// machine shared with others slows both alike.  Every operation's answer is
// checked after its batches: a figure of a wrong answer ends the run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fecha.h"
#include "filas.h"
#include "host_minimo.h"
#include "rutinas_exports.h"
#include "serial.h"

namespace {

using benchmark::State;

struct Tramo {
  const char *nombre;
  int32_t primera, segunda;
};

const Tramo TRAMOS[] = {
    {"un_dia", 20070528, 20070529},       {"un_anio", 20070529, 20080529},
    {"cien_anios", 19070529, 20070529},   {"diez_mil_anios", 20070529, 120070529},
    {"el_mas_ancho", 101, 2147483629},
    // From a month past 12: the rest of the month, then on from 1 January.
    {"mes_13/un_mes", 20071301, 20080115}, {"mes_13/el_mas_ancho", 1301, 2147483629},
};

const struct { const char *nombre; int32_t fecha; } FECHAS_DIA_SEM[] = {
    {"1999", 19991015}, {"9999", 99991015}, {"214748", 2147481015},
};

// Sets x in memory where the compiler cannot see what happens to it: it must
// store x before and load it after, as if read and written.  Google
// Benchmark's DoNotOptimize lets GCC keep an lvalue in a register ("+m,r"),
// and the day steps were then handed a date that was never written.
template <class T>
void fija(T &x) {
  asm volatile("" : "+m"(x));
}

// An operation run a given number of times, its inputs set through fija
// before every call and its answer through fija after it.
using Veces = std::function<void(int64_t)>;
// The operation run once more on the same inputs, its answer compared with
// what it must be: empty when right, else a line naming the operation, what
// it gave and what it should have given.
using Comprueba = std::function<std::string()>;

struct Operacion {
  std::string nombre;
  Veces veces;
  Comprueba comprueba;
};

template <class T>
std::string desacuerdo(const std::string &que, const T &dio, const T &debe) {
  if (dio == debe) return "";
  std::ostringstream s;
  s << que << " gave " << dio << ", should give " << debe;
  return s.str();
}

std::string llamada(const char *op, std::initializer_list<int32_t> args) {
  std::string s = std::string(op) + "(";
  for (int32_t a : args) s += (s.back() == '(' ? "" : ", ") + std::to_string(a);
  return s + ")";
}

// Calls per batch: a batch of the slowest operation of a ratio lasts tens of
// microseconds, long beside the clock's reading and short beside the
// machine's changes of pace.
constexpr int64_t TANDA = 1000;

Operacion fecha_val_op(int32_t fecha) {
  return {"fecha_val",
          [fecha](int64_t veces) {
            for (; veces > 0; --veces) {
              int32_t f = fecha;
              fija(f);
              bool valida = fecha_val(f);
              fija(valida);
            }
          },
          [fecha] {
            return desacuerdo(llamada("fecha_val", {fecha}), fecha_val(fecha), filas::valida(fecha));
          }};
}

// The reference is the tests' walk (filas::paso).
Operacion paso_op(const std::string &nombre, int32_t (*mueve)(int32_t), bool adelante, int32_t desde) {
  return {nombre,
          [mueve, desde](int64_t veces) {
            for (; veces > 0; --veces) {
              int32_t fecha = desde;
              fija(fecha);
              fecha = mueve(fecha);
              fija(fecha);
            }
          },
          [mueve, adelante, desde] {
            return desacuerdo(llamada(adelante ? "dia_mas" : "dia_menos", {desde}), mueve(desde),
                              filas::paso(desde, adelante));
          }};
}

Operacion dif_dias_op(const std::string &nombre, int32_t primera, int32_t segunda) {
  return {nombre,
          [primera, segunda](int64_t veces) {
            for (; veces > 0; --veces) {
              int32_t p = primera, q = segunda;
              fija(p);
              fija(q);
              int32_t dias = dif_dias(p, q);
              fija(dias);
            }
          },
          [primera, segunda] {
            return desacuerdo(llamada("dif_dias", {primera, segunda}), dif_dias(primera, segunda),
                              paseo::dif(primera, segunda));
          }};
}

Operacion dif_serial_op(const std::string &nombre, int32_t primera, int32_t segunda) {
  return {nombre,
          [primera, segunda](int64_t veces) {
            for (; veces > 0; --veces) {
              int32_t p = primera, q = segunda;
              fija(p);
              fija(q);
              int32_t dias = dif_serial(p, q);
              fija(dias);
            }
          },
          [primera, segunda] {
            return desacuerdo(llamada("dif_serial", {primera, segunda}), dif_serial(primera, segunda),
                              paseo::dif(primera, segunda));
          }};
}

Operacion dia_sem_op(const std::string &nombre, int32_t fecha) {
  return {nombre,
          [fecha](int64_t veces) {
            for (; veces > 0; --veces) {
              int32_t f = fecha;
              fija(f);
              const char *nombre = dia_sem(f);
              fija(nombre);
            }
          },
          [fecha] {
            const char *nombre = dia_sem(fecha);
            return desacuerdo(llamada("dia_sem", {fecha}), nombre ? '"' + std::string(nombre) + '"' : "none",
                              '"' + paseo::nombre(fecha) + '"');
          }};
}

// The minimal host's arguments holding a row's values: its integers by
// position, and its text (a row has one at most) in the host's one room.
Argumentos presta(const filas::Fila &fila, const filas::Valores &v) {
  Argumentos a{};
  if (fila.argumentos.size() > std::size(a.enteros)) {
    std::fprintf(stderr, "rutinas_bench: %s takes more arguments than the minimal host holds\n", fila.nombre);
    std::exit(1);
  }
  for (std::size_t i = 0; i < fila.argumentos.size(); ++i)
    if (filas::es_texto(fila.argumentos[i].papel)) v[i].bytes.copy(a.texto, sizeof a.texto);
    else a.enteros[i] = v[i].entero;
  return a;
}

filas::Valores contenido(const filas::Fila &fila, const Argumentos &a) {
  filas::Valores v;
  for (std::size_t i = 0; i < fila.argumentos.size(); ++i)
    v.push_back(filas::es_texto(fila.argumentos[i].papel) ? filas::Valor{0, std::string(a.texto, sizeof a.texto)}
                                                          : filas::Valor{a.enteros[i], {}});
  return v;
}

// One routine as a host calls it: through its address, with its arguments
// set again before each call, since some routines store into them.  Its
// answer is what its row of tests/filas.h says the arguments hold after it.
Operacion rutina_op(const std::string &nombre, Routine rutina, const filas::Fila &fila,
                    const filas::Valores &antes) {
  const Argumentos inicial = presta(fila, antes);
  return {nombre,
          [rutina, inicial](int64_t veces) {
            const HostServices servicios = servicios_minimos();
            Argumentos a = inicial;
            for (; veces > 0; --veces) {
              std::memcpy(a.enteros, inicial.enteros, sizeof a.enteros);
              fija(a.enteros);
              int32_t codigo = rutina(&a, 0x1234, &a, nullptr, nullptr, &servicios);
              fija(codigo);
            }
            fija(a);
          },
          [nombre, rutina, inicial, &fila, antes] {
            const HostServices servicios = servicios_minimos();
            Argumentos a = inicial;
            const int32_t codigo = rutina(&a, 0x1234, &a, nullptr, nullptr, &servicios);
            if (codigo != 0) return desacuerdo(nombre + " (result code)", codigo, 0);
            const filas::Valores dio = contenido(fila, a), debe = fila.guarda(antes);
            if (filas::coinciden(debe, dio)) return std::string();
            return nombre + " on " + filas::muestra(antes) + " gave " + filas::muestra(dio) + ", should give " +
                   filas::muestra(debe);
          }};
}

filas::Valores enteros(std::initializer_list<int32_t> v) {
  filas::Valores r;
  for (int32_t x : v) r.push_back({x, {}, 0});
  return r;
}

// Every routine of RM_EntryPoints through the minimal host, with the
// arguments of its row of tests/filas.h (its texts lent empty: a path the C
// runtime refuses, so that nothing is touched); the two ends of
// RMDLLdif_dias's span for the ratios besides.  A routine without a row, or a
// row without a routine, ends the program with a line naming it.
void rutinas(std::vector<Operacion> &ops) {
  std::vector<std::string> tabla;
  for (const EntryRow *row = RM_EntryPoints; row->name; ++row) tabla.emplace_back(row->name);
  const std::vector<std::string> desacuerdos = filas::desacuerdos(tabla);
  for (const std::string &linea : desacuerdos) std::fprintf(stderr, "rutinas_bench: %s\n", linea.c_str());
  if (!desacuerdos.empty()) std::exit(1);
  for (std::size_t i = 0; i < tabla.size(); ++i)
    ops.push_back(rutina_op(tabla[i], RM_EntryPoints[i].routine, filas::FILAS[i],
                            filas::ejemplo(filas::FILAS[i], sizeof Argumentos::texto)));
  const filas::Fila &dif = *filas::busca("RMDLLdif_dias");
  ops.push_back(rutina_op("RMDLLdif_dias/un_dia", RMDLLdif_dias, dif, enteros({20070528, 20070529, 0})));
  ops.push_back(rutina_op("RMDLLdif_dias/el_mas_ancho", RMDLLdif_dias, dif, enteros({101, 2147483629, 0})));
}

// The starts of the day steps: a month's last day, where the forward step
// rolls over, the middle of a month, and 1 January, where the backward step
// rolls over into the year before.
const struct { const char *nombre; int32_t fecha; } DESDE[] = {
    {"31_dic", 20071231}, {"15_may", 20070515}, {"1_ene", 20080101},
};

// Every operation benchmarked, by the name of its benchmark, in the order
// they are listed.
std::vector<Operacion> operaciones() {
  std::vector<Operacion> ops = {fecha_val_op(20070529)};
  for (const auto &d : DESDE) {
    ops.push_back(paso_op(std::string("dia_mas/") + d.nombre, dia_mas, true, d.fecha));
    ops.push_back(paso_op(std::string("dia_menos/") + d.nombre, dia_menos, false, d.fecha));
  }
  for (const Tramo &t : TRAMOS) ops.push_back(dif_dias_op(std::string("dif_dias/") + t.nombre, t.primera, t.segunda));
  ops.push_back(dif_serial_op("dif_serial/cien_anios", 19070529, 20070529));
  for (const auto &f : FECHAS_DIA_SEM) ops.push_back(dia_sem_op(std::string("dia_sem/") + f.nombre, f.fecha));
  rutinas(ops);
  return ops;
}

// The ratios that stand for the claims: each compares two operations, and
// its target is an upper bound.
struct Cociente {
  const char *que, *arriba, *abajo;
  double meta;
};
const Cociente COCIENTES[] = {
    {"dif_dias, widest span / one day", "dif_dias/el_mas_ancho", "dif_dias/un_dia", 1.1},
    {"RMDLLdif_dias, widest span / one day", "RMDLLdif_dias/el_mas_ancho", "RMDLLdif_dias/un_dia", 1.1},
    {"dif_dias from month 13, widest span / a month", "dif_dias/mes_13/el_mas_ancho", "dif_dias/mes_13/un_mes",
     1.1},
    {"dif_dias widest, from month 13 / from January", "dif_dias/mes_13/el_mas_ancho", "dif_dias/el_mas_ancho",
     1.3},
    {"dif_dias / serial days, 100 years", "dif_dias/cien_anios", "dif_serial/cien_anios", 1.3},
    {"dia_sem, 214748 / 1999", "dia_sem/214748", "dia_sem/1999", 2},
    {"dia_mas from 31 December / fecha_val", "dia_mas/31_dic", "fecha_val", 2.5},
    {"dia_mas from 15 May / fecha_val", "dia_mas/15_may", "fecha_val", 2.5},
    {"dia_mas from 1 January / fecha_val", "dia_mas/1_ene", "fecha_val", 2.5},
    {"dia_menos from 31 December / fecha_val", "dia_menos/31_dic", "fecha_val", 2.5},
    {"dia_menos from 15 May / fecha_val", "dia_menos/15_may", "fecha_val", 2.5},
    {"dia_menos from 1 January / fecha_val", "dia_menos/1_ene", "fecha_val", 2.5},
    {"RMDLLdia_mas / RMDLLfecha_val", "RMDLLdia_mas", "RMDLLfecha_val", 1.25},
    {"RMDLLdia_menos / RMDLLfecha_val", "RMDLLdia_menos", "RMDLLfecha_val", 1.25},
};

std::string nombre_cociente(const Cociente &c) {
  return std::string("cociente/") + c.arriba + ":" + c.abajo;
}

// The seconds that one batch of an operation takes, by the wall clock: the
// processor-time clock is a system call here.
double tanda(const Veces &op) {
  using Reloj = std::chrono::steady_clock;
  const auto t0 = Reloj::now();
  op(TANDA);
  return std::chrono::duration<double>(Reloj::now() - t0).count();
}

// A figure of a wrong answer is no figure: the run ends there.
void comprueba(const Operacion &op) {
  const std::string fallo = op.comprueba();
  if (fallo.empty()) return;
  std::cout.flush();
  std::fprintf(stderr, "rutinas_bench: wrong answer: %s\n", fallo.c_str());
  std::exit(1);
}

// Both sides of a ratio in alternation: each iteration times a batch of one
// and then a batch of the other, the order swapped every time, so that both
// sides see the machine of the same moments.  Each side is reported by its
// fastest batch, in nanoseconds per call, and the repetition's ratio is theirs:
// what another process, the scheduler or a slower spell of the machine adds to
// a batch only ever lengthens it.
void cociente_(State &s, const Operacion &arriba, const Operacion &abajo) {
  double mejor_arriba = HUGE_VAL, mejor_abajo = HUGE_VAL;
  bool arriba_primero = true;
  for (auto _ : s) {
    if (arriba_primero) {
      mejor_arriba = std::min(mejor_arriba, tanda(arriba.veces));
      mejor_abajo = std::min(mejor_abajo, tanda(abajo.veces));
    } else {
      mejor_abajo = std::min(mejor_abajo, tanda(abajo.veces));
      mejor_arriba = std::min(mejor_arriba, tanda(arriba.veces));
    }
    arriba_primero = !arriba_primero;
  }
  comprueba(arriba);
  comprueba(abajo);
  s.counters["ratio"] = mejor_arriba / mejor_abajo;
  s.counters["numerator_ns"] = mejor_arriba * 1e9 / TANDA;
  s.counters["denominator_ns"] = mejor_abajo * 1e9 / TANDA;
}

// The spread of the repetitions, beside Google Benchmark's own statistics.
double menor(const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); }
double mayor(const std::vector<double> &v) { return *std::max_element(v.begin(), v.end()); }

void registra() {
  const auto ops = operaciones();
  for (const Operacion &op : ops)
    benchmark::RegisterBenchmark(op.nombre.c_str(), [op](State &s) {
      double mejor = HUGE_VAL;
      while (s.KeepRunningBatch(TANDA)) mejor = std::min(mejor, tanda(op.veces));
      comprueba(op);
      s.counters["fastest_batch_ns"] = mejor * 1e9 / TANDA;
    })->Unit(benchmark::kNanosecond);
  const auto busca = [&ops](const char *nombre) {
    for (const Operacion &o : ops)
      if (o.nombre == nombre) return o;
    std::fprintf(stderr, "no benchmark named %s\n", nombre);
    std::abort();
  };
  for (const Cociente &c : COCIENTES)
    benchmark::RegisterBenchmark(nombre_cociente(c).c_str(), cociente_, busca(c.arriba), busca(c.abajo))
        ->Unit(benchmark::kMicrosecond)
        ->ComputeStatistics("min", menor)
        ->ComputeStatistics("max", mayor);
}

// What the columns and counters of the rows mean, before the rows.
void leyenda(std::ostream &out) {
  out << "Each benchmark times batches of " << TANDA
      << " calls, every call's inputs written to\n"
         "memory first.  After its batches the operation runs once more and its answer\n"
         "is checked: a wrong one ends the run with status 1 and a line naming it.\n"
         "  Time, CPU         per call (per pair of batches for cociente/...), by the wall\n"
         "                    clock and in processor time\n"
         "  Iterations        calls (pairs of batches) timed; on a _mean, _median, _stddev,\n"
         "                    _cv, _min or _max row: the repetitions it sums up\n"
         "  fastest_batch_ns  the fastest batch, wall-clock ns per call\n"
         "  cociente/A:B      A and B timed in alternation: numerator_ns and denominator_ns\n"
         "                    are A's and B's fastest batches, ns per call, and ratio is\n"
         "                    numerator_ns / denominator_ns\n"
         "  Counters are written as Google Benchmark writes them: 1.2k is 1200, 3.4m 0.0034.\n\n";
}

// The display that the options ask for (console, JSON or CSV, coloured or
// not), with the least, the median and the greatest of each ratio
// benchmark's repetitions kept by name.  One repetition alone is all three.
class Reportero : public benchmark::BenchmarkReporter {
 public:
  struct Medida {
    double menor = 0, mediana = 0, mayor = 0;
    int64_t repeticiones = 0;
  };
  std::map<std::string, Medida> cocientes;

  explicit Reportero(benchmark::BenchmarkReporter *pantalla) : pantalla_(pantalla) {}
  bool ReportContext(const Context &contexto) override { return pantalla_->ReportContext(contexto); }
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs) {
      const auto c = r.counters.find("ratio");
      if (r.error_occurred || c == r.counters.end()) continue;
      Medida &m = cocientes[r.run_name.str()];
      const double v = c->second.value;
      if (r.run_type == Run::RT_Iteration && r.repetitions <= 1) m = {v, v, v, 1};
      if (r.run_type != Run::RT_Aggregate) continue;
      m.repeticiones = r.repetitions;
      if (r.aggregate_name == "min") m.menor = v;
      if (r.aggregate_name == "median") m.mediana = v;
      if (r.aggregate_name == "max") m.mayor = v;
    }
    pantalla_->ReportRuns(runs);
  }
  void Finalize() override { pantalla_->Finalize(); }

 private:
  benchmark::BenchmarkReporter *pantalla_;
};

// The target holds the least of the repetitions' ratios.  The two sides of a
// repetition share its moments, but the slower spells of a shared machine
// slow the longer path more, so that they raise these ratios, for seconds on
// end; the least is the repetition the machine disturbed least.  The median
// and the greatest show how far the others strayed.
void informa(std::ostream &out, const Reportero &rep) {
  bool cabecera = false;
  for (const Cociente &c : COCIENTES) {
    const auto m = rep.cocientes.find(nombre_cociente(c));
    if (m == rep.cocientes.end()) continue;
    const Reportero::Medida &v = m->second;
    if (!cabecera) {
      out << "\nRatios of the two sides' fastest batches, the sides timed in alternation, over "
          << v.repeticiones << " repetition" << (v.repeticiones == 1 ? "" : "s")
          << ":\n  the least, the median and the greatest; the target is an upper bound, met\n"
             "  when the least is at most the target.\n";
      char titulo[160];
      std::snprintf(titulo, sizeof titulo, "  %-46s %6s %6s %8s  %7s\n", "", "least", "median", "greatest",
                    "at most");
      out << titulo;
      cabecera = true;
    }
    char linea[160];
    std::snprintf(linea, sizeof linea, "  %-46s %6.2f %6.2f %8.2f  %7.2f %s\n", c.que, v.menor, v.mediana,
                  v.mayor, c.meta, v.menor <= c.meta ? "met" : "MISSED");
    out << linea;
  }
}

// Repetitions in random order across the benchmarks, each reported by its
// median and spread; the options given come after these, so they win.
const char *const POR_OMISION[] = {
    "--benchmark_repetitions=10",
    "--benchmark_enable_random_interleaving=true",
    "--benchmark_display_aggregates_only=true",
    "--benchmark_min_time=0.1",
};

// The name the benchmark was started by, for its usage line.
const char *programa = "rutinas_bench";

// -h and --help: what this benchmark does, its defaults and the ratios'
// targets, as the run uses them, then Google Benchmark's own options.
void ayuda() {
  std::cout << "usage: " << programa
            << " [OPTION...]\n"
               "Times the library's inner operations, and every routine through a host that\n"
               "only moves values; checks each operation's answer (a wrong one ends the run\n"
               "with status 1 and a line naming it); then prints the ratios that stand for\n"
               "the claims on speed, each against its target.\n\n"
               "Given before the options of the command line, which win over them:\n";
  for (const char *o : POR_OMISION) std::cout << "  " << o << "\n";
  std::cout << "that is, every benchmark repeated, the repetitions of all of them in random\n"
               "order, each benchmark shown by its repetitions' aggregates.  To choose:\n"
               "  --benchmark_filter=REGEX      only the benchmarks whose names match; the\n"
               "                                ratios' are cociente/A:B\n"
               "  --benchmark_list_tests=true   the names, and nothing run\n"
               "  --benchmark_repetitions=N     N repetitions of each\n"
               "  --benchmark_format=json|csv   the rows in that format; the legend and the\n"
               "                                ratios then go to stderr\n\n"
               "The ratios of A's fastest batch to B's, A and B timed in alternation; a\n"
               "target is an upper bound, met when the least of the repetitions' ratios is at\n"
               "most it, and a target missed is marked MISSED (the status stays 0):\n";
  for (const Cociente &c : COCIENTES) {
    char linea[160];
    std::snprintf(linea, sizeof linea, "  %-46s at most %.2f\n", c.que, c.meta);
    std::cout << linea;
  }
  std::cout << "\nGoogle Benchmark's own options:\n";
  benchmark::PrintDefaultHelp();
}

}  // namespace

int main(int argc, char **argv) {
  programa = argv[0];
  std::vector<char *> args(argv, argv + argc);
  char ayuda_larga[] = "--help";
  for (char *&a : args)
    if (std::strcmp(a, "-h") == 0) a = ayuda_larga;
  args.insert(args.begin() + 1, const_cast<char **>(std::begin(POR_OMISION)),
              const_cast<char **>(std::end(POR_OMISION)));
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data(), ayuda);
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
  registra();
  benchmark::BenchmarkReporter *pantalla = benchmark::CreateDefaultDisplayReporter();
  Reportero rep(pantalla);
  // Another format than the console's keeps its output whole: the legend and
  // the ratios go to the error stream instead.
  std::ostream &texto = dynamic_cast<benchmark::ConsoleReporter *>(pantalla) ? std::cout : std::cerr;
  leyenda(texto);
  benchmark::RunSpecifiedBenchmarks(&rep);
  std::cout.flush();
  informa(texto, rep);
  benchmark::Shutdown();
  return 0;
}

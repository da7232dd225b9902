// Speed of the inner operations and of every routine through a host that
// only moves values, with the ratios that tell whether the day count and the
// weekday cost the same whatever the span: each ratio times its two sides in
// alternation, so that a machine shared with others slows both alike.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fecha.h"
#include "filas.h"
#include "host_minimo.h"
#include "rutinas_exports.h"
#include "serial.h"

namespace {

using benchmark::DoNotOptimize;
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

// An operation run a given number of times, its inputs and results hidden
// from the optimiser on every call.
using Veces = std::function<void(int64_t)>;

// Calls per batch: a batch of the slowest operation of a ratio lasts tens of
// microseconds, long beside the clock's reading and short beside the
// machine's changes of pace.
constexpr int64_t TANDA = 1000;

Veces fecha_val_op(int32_t fecha) {
  return [fecha](int64_t veces) {
    int32_t f = fecha, bandera = 0;
    for (; veces > 0; --veces) {
      DoNotOptimize(f);
      fecha_val(f, &bandera);
      DoNotOptimize(bandera);
    }
  };
}

// From the end of a month, so that the step rolls over.
Veces paso_op(int32_t (*mueve)(int32_t *), int32_t desde) {
  return [mueve, desde](int64_t veces) {
    for (; veces > 0; --veces) {
      int32_t fecha = desde;
      DoNotOptimize(fecha);
      mueve(&fecha);
      DoNotOptimize(fecha);
    }
  };
}

Veces dif_dias_op(int32_t primera, int32_t segunda) {
  return [primera, segunda](int64_t veces) {
    int32_t p = primera, q = segunda, dias = 0;
    for (; veces > 0; --veces) {
      DoNotOptimize(p);
      DoNotOptimize(q);
      dif_dias(p, q, &dias);
      DoNotOptimize(dias);
    }
  };
}

Veces dif_serial_op(int32_t primera, int32_t segunda) {
  return [primera, segunda](int64_t veces) {
    int32_t p = primera, q = segunda;
    for (; veces > 0; --veces) {
      DoNotOptimize(p);
      DoNotOptimize(q);
      DoNotOptimize(dif_serial(p, q));
    }
  };
}

Veces dia_sem_op(int32_t fecha) {
  return [fecha](int64_t veces) {
    int32_t f = fecha;
    char texto[16] = "";
    for (; veces > 0; --veces) {
      DoNotOptimize(f);
      dia_sem(f, texto);
      DoNotOptimize(texto);
    }
  };
}

// One routine as a host calls it: through its address, with the arguments
// set again before each call, since some routines store into them.
Veces rutina_op(Routine rutina, Argumentos inicial) {
  return [rutina, inicial](int64_t veces) {
    const HostServices servicios = servicios_minimos();
    Routine r = rutina;
    Argumentos a = inicial;
    for (; veces > 0; --veces) {
      a.enteros[0] = inicial.enteros[0];
      DoNotOptimize(r);
      DoNotOptimize(r(&a, 0x1234, &a, nullptr, nullptr, &servicios));
    }
    DoNotOptimize(a);
  };
}

Argumentos con(std::vector<int32_t> enteros) {
  Argumentos a{};
  std::copy(enteros.begin(), enteros.end(), a.enteros);
  return a;
}

// The arguments a row of tests/filas.h lends, as the minimal host holds
// them: its integers, and its texts empty (a path the C runtime refuses, so
// that nothing is touched).
Argumentos de_la_fila(const filas::Fila &f) {
  Argumentos a{};
  if (f.argumentos.size() > std::size(a.enteros)) {
    std::fprintf(stderr, "rutinas_bench: %s takes more arguments than the minimal host holds\n", f.nombre);
    std::exit(1);
  }
  for (std::size_t i = 0; i < f.argumentos.size(); ++i)
    if (!filas::es_texto(f.argumentos[i].papel)) a.enteros[i] = f.argumentos[i].ejemplo;
  return a;
}

// Every routine of RM_EntryPoints through the minimal host, with the
// arguments of its row of tests/filas.h; the two ends of RMDLLdif_dias's span
// for the ratios besides.  A routine without a row, or a row without a
// routine, ends the program with a line naming it.
void rutinas(std::vector<std::pair<std::string, Veces>> &ops) {
  std::vector<std::string> tabla;
  for (const EntryRow *row = RM_EntryPoints; row->name; ++row) tabla.emplace_back(row->name);
  const std::vector<std::string> desacuerdos = filas::desacuerdos(tabla);
  for (const std::string &linea : desacuerdos) std::fprintf(stderr, "rutinas_bench: %s\n", linea.c_str());
  if (!desacuerdos.empty()) std::exit(1);
  for (std::size_t i = 0; i < tabla.size(); ++i)
    ops.emplace_back(tabla[i], rutina_op(RM_EntryPoints[i].routine, de_la_fila(filas::FILAS[i])));
  ops.emplace_back("RMDLLdif_dias/un_dia", rutina_op(RMDLLdif_dias, con({20070528, 20070529, 0})));
  ops.emplace_back("RMDLLdif_dias/el_mas_ancho", rutina_op(RMDLLdif_dias, con({101, 2147483629, 0})));
}

// Every operation benchmarked, by the name of its benchmark, in the order
// they are listed.  Each benchmark also reports its fastest batch, in
// nanoseconds per call (mejor_ns).
std::vector<std::pair<std::string, Veces>> operaciones() {
  std::vector<std::pair<std::string, Veces>> ops = {
      {"fecha_val", fecha_val_op(20070529)},
      {"dia_mas", paso_op(dia_mas, 20071231)},
      {"dia_menos", paso_op(dia_menos, 20080101)},
  };
  for (const Tramo &t : TRAMOS)
    ops.emplace_back(std::string("dif_dias/") + t.nombre, dif_dias_op(t.primera, t.segunda));
  ops.emplace_back("dif_serial/cien_anios", dif_serial_op(19070529, 20070529));
  for (const auto &f : FECHAS_DIA_SEM)
    ops.emplace_back(std::string("dia_sem/") + f.nombre, dia_sem_op(f.fecha));
  rutinas(ops);
  return ops;
}

// The ratios that stand for the claims: each compares two operations, and
// must stay at or below its target.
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

// Both sides of a ratio in alternation: each iteration times a batch of one
// and then a batch of the other, the order swapped every time, so that both
// sides see the machine of the same moments.  Each side is reported by its
// fastest batch, in nanoseconds per call, and the repetition's ratio is theirs:
// what another process, the scheduler or a slower spell of the machine adds to
// a batch only ever lengthens it.
void cociente_(State &s, const Veces &arriba, const Veces &abajo) {
  double mejor_arriba = HUGE_VAL, mejor_abajo = HUGE_VAL;
  bool arriba_primero = true;
  for (auto _ : s) {
    if (arriba_primero) {
      mejor_arriba = std::min(mejor_arriba, tanda(arriba));
      mejor_abajo = std::min(mejor_abajo, tanda(abajo));
    } else {
      mejor_abajo = std::min(mejor_abajo, tanda(abajo));
      mejor_arriba = std::min(mejor_arriba, tanda(arriba));
    }
    arriba_primero = !arriba_primero;
  }
  s.counters["cociente"] = mejor_arriba / mejor_abajo;
  s.counters["arriba_ns"] = mejor_arriba * 1e9 / TANDA;
  s.counters["abajo_ns"] = mejor_abajo * 1e9 / TANDA;
}

// The spread of the repetitions, beside Google Benchmark's own statistics.
double menor(const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); }
double mayor(const std::vector<double> &v) { return *std::max_element(v.begin(), v.end()); }

void registra() {
  const auto ops = operaciones();
  for (const auto &[nombre, op] : ops)
    benchmark::RegisterBenchmark(nombre.c_str(), [op = op](State &s) {
      double mejor = HUGE_VAL;
      while (s.KeepRunningBatch(TANDA)) mejor = std::min(mejor, tanda(op));
      s.counters["mejor_ns"] = mejor * 1e9 / TANDA;
    })->Unit(benchmark::kNanosecond);
  const auto busca = [&ops](const char *nombre) {
    for (const auto &o : ops)
      if (o.first == nombre) return o.second;
    std::fprintf(stderr, "no benchmark named %s\n", nombre);
    std::abort();
  };
  for (const Cociente &c : COCIENTES)
    benchmark::RegisterBenchmark(nombre_cociente(c).c_str(), cociente_, busca(c.arriba), busca(c.abajo))
        ->Unit(benchmark::kMicrosecond)
        ->ComputeStatistics("min", menor)
        ->ComputeStatistics("max", mayor);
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
      const auto c = r.counters.find("cociente");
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
          << ":\n  the least (held to the target), the median and the greatest.\n";
      char titulo[160];
      std::snprintf(titulo, sizeof titulo, "  %-46s %6s %6s %8s  %s\n", "", "least", "median", "greatest",
                    "target");
      out << titulo;
      cabecera = true;
    }
    char linea[160];
    std::snprintf(linea, sizeof linea, "  %-46s %6.2f %6.2f %8.2f  %.1f %s\n", c.que, v.menor, v.mediana,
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

}  // namespace

int main(int argc, char **argv) {
  std::vector<char *> args(argv, argv + argc);
  args.insert(args.begin() + 1, const_cast<char **>(std::begin(POR_OMISION)),
              const_cast<char **>(std::end(POR_OMISION)));
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
  registra();
  benchmark::BenchmarkReporter *pantalla = benchmark::CreateDefaultDisplayReporter();
  Reportero rep(pantalla);
  benchmark::RunSpecifiedBenchmarks(&rep);
  std::cout.flush();
  // Another format than the console's keeps its output whole: the ratios go
  // to the error stream instead.
  informa(dynamic_cast<benchmark::ConsoleReporter *>(pantalla) ? std::cout : std::cerr, rep);
  benchmark::Shutdown();
  return 0;
}

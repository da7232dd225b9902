// Speed of the inner operations and of the ten routines through a host that
// only moves values, with the ratios that tell whether the day count and the
// weekday cost the same whatever the span.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "fecha.h"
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

void fecha_val_(State &s) {
  int32_t fecha = 20070529, bandera = 0;
  for (auto _ : s) {
    DoNotOptimize(fecha);
    fecha_val(fecha, &bandera);
    DoNotOptimize(bandera);
  }
}

// From the end of a month, so that the step rolls over.
void paso(State &s, int32_t (*mueve)(int32_t *), int32_t desde) {
  for (auto _ : s) {
    int32_t fecha = desde;
    DoNotOptimize(fecha);
    mueve(&fecha);
    DoNotOptimize(fecha);
  }
}

void dif_dias_(State &s, int32_t primera, int32_t segunda) {
  int32_t dias = 0;
  for (auto _ : s) {
    DoNotOptimize(primera);
    DoNotOptimize(segunda);
    dif_dias(primera, segunda, &dias);
    DoNotOptimize(dias);
  }
}

void dif_serial_(State &s, int32_t primera, int32_t segunda) {
  for (auto _ : s) {
    DoNotOptimize(primera);
    DoNotOptimize(segunda);
    DoNotOptimize(dif_serial(primera, segunda));
  }
}

void dia_sem_(State &s, int32_t fecha) {
  char texto[16] = "";
  for (auto _ : s) {
    DoNotOptimize(fecha);
    dia_sem(fecha, texto);
    DoNotOptimize(texto);
  }
}

// One routine as a host calls it: through its address, with the arguments
// set again before each call, since some routines store into them.
void rutina_(State &s, Routine rutina, Argumentos inicial) {
  const HostServices servicios = servicios_minimos();
  Argumentos a = inicial;
  for (auto _ : s) {
    a.enteros[0] = inicial.enteros[0];
    DoNotOptimize(rutina);
    DoNotOptimize(rutina(&a, 0x1234, &a, nullptr, nullptr, &servicios));
  }
  DoNotOptimize(a);
}

Argumentos con(std::vector<int32_t> enteros, const char *texto = "") {
  Argumentos a{};
  for (std::size_t i = 0; i < enteros.size(); ++i) a.enteros[i] = enteros[i];
  std::snprintf(a.texto, sizeof a.texto, "%s", texto);
  return a;
}

// The console's report, with every run's processor time per iteration kept by
// name: on a busy machine it wavers less than the wall-clock time.
class Reportero : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ns;
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs)
      if (r.run_type == Run::RT_Iteration && !r.error_occurred) ns[r.benchmark_name()] = r.GetAdjustedCPUTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

void registra() {
  const auto en_ns = [](benchmark::internal::Benchmark *b) { b->Unit(benchmark::kNanosecond); };
  en_ns(benchmark::RegisterBenchmark("fecha_val", fecha_val_));
  en_ns(benchmark::RegisterBenchmark("dia_mas", paso, dia_mas, 20071231));
  en_ns(benchmark::RegisterBenchmark("dia_menos", paso, dia_menos, 20080101));
  for (const Tramo &t : TRAMOS)
    en_ns(benchmark::RegisterBenchmark((std::string("dif_dias/") + t.nombre).c_str(), dif_dias_,
                                       t.primera, t.segunda));
  en_ns(benchmark::RegisterBenchmark("dif_serial/cien_anios", dif_serial_, 19070529, 20070529));
  for (const auto &f : FECHAS_DIA_SEM)
    en_ns(benchmark::RegisterBenchmark((std::string("dia_sem/") + f.nombre).c_str(), dia_sem_, f.fecha));

  const struct { const char *nombre; Routine rutina; Argumentos argumentos; } rutinas[] = {
      {"RMDLLfecha_val", RMDLLfecha_val, con({20070529, 0})},
      {"RMDLLdia_mas", RMDLLdia_mas, con({20071231})},
      {"RMDLLdia_menos", RMDLLdia_menos, con({20080101})},
      {"RMDLLdif_dias/un_dia", RMDLLdif_dias, con({20070528, 20070529, 0})},
      {"RMDLLdif_dias/el_mas_ancho", RMDLLdif_dias, con({101, 2147483629, 0})},
      {"RMDLLdia_sem", RMDLLdia_sem, con({20070529})},
      {"RMDLLrand", RMDLLrand, con({})},
      {"RMDLL_getcwd", RMDLL_getcwd, con({0, 256})},
      // An empty path: the C runtime refuses it and nothing is touched.
      {"RMDLL_mkdir", RMDLL_mkdir, con({})},
      {"RMDLL_chdir", RMDLL_chdir, con({})},
      {"RMDLL_rmdir", RMDLL_rmdir, con({})},
  };
  for (const auto &r : rutinas)
    en_ns(benchmark::RegisterBenchmark(r.nombre, rutina_, r.rutina, r.argumentos));
}

void cociente(const Reportero &rep, const char *que, const char *arriba, const char *abajo, double meta) {
  const auto a = rep.ns.find(arriba), b = rep.ns.find(abajo);
  if (a == rep.ns.end() || b == rep.ns.end()) return;
  const double r = a->second / b->second;
  std::printf("  %-48s %5.2f  (target %.1fx: %s)\n", que, r, meta, r <= meta ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  registra();
  Reportero rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  std::printf("\nRatios of this run:\n");
  cociente(rep, "dif_dias, widest span / one day", "dif_dias/el_mas_ancho", "dif_dias/un_dia", 1.1);
  cociente(rep, "RMDLLdif_dias, widest span / one day", "RMDLLdif_dias/el_mas_ancho",
           "RMDLLdif_dias/un_dia", 1.1);
  cociente(rep, "dif_dias from month 13, widest span / a month", "dif_dias/mes_13/el_mas_ancho",
           "dif_dias/mes_13/un_mes", 1.1);
  cociente(rep, "dif_dias widest, from month 13 / from January", "dif_dias/mes_13/el_mas_ancho",
           "dif_dias/el_mas_ancho", 1.3);
  cociente(rep, "dif_dias / serial days, 100 years", "dif_dias/cien_anios", "dif_serial/cien_anios", 1.3);
  cociente(rep, "dia_sem, 214748 / 1999", "dia_sem/214748", "dia_sem/1999", 2);
  benchmark::Shutdown();
  return 0;
}

// The calendar routines from many threads at once, through one shared
// HostServices: the library holds no state, so every answer must be the
// single-threaded one.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "biblioteca.h"
#include "filas_host.h"

namespace {

struct Llamada {
  const filas::Fila *fila;
  filas::Valores argumentos;
};

struct Respuesta {
  int32_t resultado;
  filas::Valores argumentos;
  bool operator==(const Respuesta &o) const {
    return resultado == o.resultado && filas::coinciden(argumentos, o.argumentos);
  }
};

Respuesta llama(const Llamada &c, const HostServices *services) {
  refhost::Host h;
  filas::presta(h, *c.fila, c.argumentos);
  refhost::Host::Options o;
  o.services = services;
  const int32_t resultado = h.call(rutina_de_fila(c.fila->nombre), o);
  return {resultado, filas::contenido(h, *c.fila)};
}

// Every routine that takes a date (the calendar's: they share nothing), on
// valid and invalid dates: each date argument takes every date in turn,
// every other integer -1, a text 16 empty bytes.
std::vector<Llamada> llamadas_de_prueba() {
  const int32_t fechas[] = {20070529, 20000229, 19000301, 21000228, 101, 2147483629, 20070229, 99991231};
  const auto toma_fecha = [](const filas::Argumento &x) { return x.papel == filas::Papel::Fecha; };
  std::vector<Llamada> llamadas;
  for (const filas::Fila &f : filas::FILAS) {
    if (std::none_of(f.argumentos.begin(), f.argumentos.end(), toma_fecha)) continue;
    if (!biblioteca().find(f.nombre)) continue;  // EntryTable names a row without its routine
    std::vector<Llamada> de_la_fila = {{&f, {}}};
    for (const filas::Argumento &a : f.argumentos) {
      std::vector<Llamada> siguientes;
      for (const Llamada &l : de_la_fila) {
        if (a.papel != filas::Papel::Fecha) {
          siguientes.push_back(l);
          siguientes.back().argumentos.push_back(
              filas::es_texto(a.papel) ? filas::Valor{0, std::string(16, '\0')} : filas::Valor{-1, {}});
          continue;
        }
        for (int32_t fecha : fechas) {
          siguientes.push_back(l);
          siguientes.back().argumentos.push_back({fecha, {}});
        }
      }
      de_la_fila = siguientes;
    }
    llamadas.insert(llamadas.end(), de_la_fila.begin(), de_la_fila.end());
  }
  return llamadas;
}

TEST(Concurrencia, EightThreadsGetTheSingleThreadedAnswers) {
  const std::vector<Llamada> llamadas = llamadas_de_prueba();
  ASSERT_FALSE(llamadas.empty());
  const HostServices shared = refhost::make_services();
  std::vector<Respuesta> esperadas;
  for (const Llamada &c : llamadas) esperadas.push_back(llama(c, &shared));

  constexpr int HILOS = 8, VUELTAS = 20;
  std::vector<int> diferencias(HILOS, 0);
  std::vector<std::thread> hilos;
  for (int t = 0; t < HILOS; ++t)
    hilos.push_back(lanza_hilo([&, t] {
      for (int v = 0; v < VUELTAS; ++v)
        for (std::size_t i = 0; i < llamadas.size(); ++i) {
          // Each thread runs the list from its own offset, so that different
          // routines overlap.
          const std::size_t k = (i + std::size_t(t) * 7) % llamadas.size();
          if (!(llama(llamadas[k], &shared) == esperadas[k])) ++diferencias[t];
        }
    }));
  for (auto &h : hilos) h.join();
  for (int t = 0; t < HILOS; ++t) EXPECT_EQ(diferencias[t], 0) << "thread " << t;
}

// A host's own thread, running before it loaded the library (on Windows the
// library hears nothing of it), gets the answers of the loading thread.
TEST(Concurrencia, AThreadFromBeforeTheLoadGetsTheLoadingThreadsAnswers) {
  const std::vector<Llamada> llamadas = llamadas_de_prueba();
  const HostServices shared = refhost::make_services();
  std::vector<Respuesta> esperadas, anteriores;
  for (const Llamada &c : llamadas) esperadas.push_back(llama(c, &shared));
  en_hilo_anterior([&] {
    for (const Llamada &c : llamadas) anteriores.push_back(llama(c, &shared));
  });
  ASSERT_EQ(anteriores.size(), esperadas.size());
  for (std::size_t i = 0; i < llamadas.size(); ++i)
    EXPECT_TRUE(anteriores[i] == esperadas[i]) << llamadas[i].fila->nombre << " " << filas::muestra(llamadas[i].argumentos);
}

}  // namespace

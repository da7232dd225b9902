// The calendar routines from many threads at once, through one shared
// HostServices: the library holds no state, so every answer must be the
// single-threaded one.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "biblioteca.h"

namespace {

struct Llamada {
  std::string rutina;
  std::vector<int32_t> enteros;
  bool texto;  // a text item follows the integers
};

struct Respuesta {
  int32_t resultado;
  std::vector<int32_t> enteros;
  std::string texto;
  bool operator==(const Respuesta &) const = default;
};

Respuesta llama(const Llamada &c, const HostServices *services) {
  refhost::Host h;
  for (int32_t v : c.enteros) h.add_integer(v);
  if (c.texto) h.add_text("", 16);
  refhost::Host::Options o;
  o.services = services;
  Respuesta r{h.call(rutina(c.rutina), o), {}, {}};
  for (std::size_t i = 0; i < c.enteros.size(); ++i) r.enteros.push_back(h.integer(int(i)));
  if (c.texto) r.texto = h.text(int(c.enteros.size()));
  return r;
}

// Every calendar routine on valid and invalid dates.
std::vector<Llamada> llamadas_de_prueba() {
  std::vector<Llamada> llamadas;
  const int32_t fechas[] = {20070529, 20000229, 19000301, 21000228, 101, 2147483629, 20070229, 99991231};
  for (int32_t a : fechas) {
    llamadas.push_back({"RMDLLfecha_val", {a, 0}, false});
    llamadas.push_back({"RMDLLdia_mas", {a}, false});
    llamadas.push_back({"RMDLLdia_menos", {a}, false});
    llamadas.push_back({"RMDLLdia_sem", {a}, true});
    for (int32_t b : fechas) llamadas.push_back({"RMDLLdif_dias", {a, b, -1}, false});
  }
  return llamadas;
}

TEST(Concurrencia, EightThreadsGetTheSingleThreadedAnswers) {
  const std::vector<Llamada> llamadas = llamadas_de_prueba();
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
    EXPECT_TRUE(anteriores[i] == esperadas[i]) << llamadas[i].rutina << " " << llamadas[i].enteros[0];
}

}  // namespace

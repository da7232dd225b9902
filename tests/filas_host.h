// The rows of filas.h through the reference host: lending a row's arguments
// and reading them back after the call.
#ifndef RUTINAS_TESTS_FILAS_HOST_H
#define RUTINAS_TESTS_FILAS_HOST_H

#include "filas.h"
#include "refhost.h"

namespace filas {

// Each argument at its position: an integer, or a text whose room is its bytes.
inline void presta(refhost::Host &h, const Fila &f, const Valores &v) {
  for (std::size_t i = 0; i < f.argumentos.size(); ++i)
    if (es_texto(f.argumentos[i].papel)) h.add_text(v[i].bytes, v[i].bytes.size());
    else h.add_integer(v[i].entero);
}

inline Valores contenido(const refhost::Host &h, const Fila &f) {
  Valores v;
  for (std::size_t i = 0; i < f.argumentos.size(); ++i)
    v.push_back(es_texto(f.argumentos[i].papel) ? Valor{0, h.text_bytes(int(i))}
                                                : Valor{h.integer(int(i)), {}});
  return v;
}

}  // namespace filas

#endif

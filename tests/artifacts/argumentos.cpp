// The arguments of each row of tests/filas.h as the documents give them, a
// line each, for documents_check.py:
//   ROUTINE POSITION KIND [read] [written]
// as in "RMDLLdif_dias 2 integer read written".
#include <cstdio>

#include "filas.h"

int main() {
  for (const filas::Fila &f : filas::FILAS)
    for (const filas::Uso &u : filas::usos(f))
      std::printf("%s %d %s%s%s\n", f.nombre, static_cast<int>(u.posicion), u.texto ? "text" : "integer",
                  u.leido ? " read" : "", u.escrito ? " written" : "");
}

// A host that does nothing but move values: the integers and the one text of
// a call sit in a plain record, and each operation copies a value in or out.
// What a routine costs through it is the routine frame and the work itself.
#ifndef RUTINAS_BENCH_HOST_MINIMO_H
#define RUTINAS_BENCH_HOST_MINIMO_H

#include "rutinas.h"

#include <cstdint>

struct Argumentos {
  int32_t enteros[3];  // by position; a text position's entry is unused
  char texto[256];     // the text of whichever position holds one
  int32_t resultado;   // what is stored to position -1
};

HostServices servicios_minimos();

#endif

// Reads fuzzer bytes as the values a case is made of; past the end every
// value is zero.
#ifndef RUTINAS_FUZZ_INPUT_H
#define RUTINAS_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstring>

struct Entrada {
  const uint8_t *datos;
  std::size_t quedan;

  template <typename T>
  T lee() {
    T v{};
    const std::size_t n = quedan < sizeof v ? quedan : sizeof v;
    std::memcpy(&v, datos, n);
    datos += n;
    quedan -= n;
    return v;
  }
};

#endif

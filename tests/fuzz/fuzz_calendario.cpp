// The calendar's inner operations on arbitrary packed dates and records.
#include <cstdlib>

#include "fecha.h"
#include "fuzz_input.h"
#include "paseo.h"
#include "referencia.h"

namespace {

void comprueba(bool cond) {
  if (!cond) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  Entrada in{data, size};
  const int32_t p = in.lee<int32_t>(), q = in.lee<int32_t>();
  const Fecha r{in.lee<int32_t>(), in.lee<int32_t>(), in.lee<int32_t>()};

  // Split and compose give every value back.
  const Fecha f = separa_fecha(p);
  const Empaquetada vuelta = une_fecha(f);
  comprueba(vuelta.cabe && vuelta.fecha == p);

  // Any record: validity follows the month lengths.
  comprueba(valida_fecha(r) == paseo::valida(r));

  // Stepping forward then back returns to a valid start in months 1 to 12,
  // from 2 January of year 0 to the last day but one of year 214748.
  if (valida_fecha(f) && f.mes >= 1 && f.mes <= 12 && p >= 102 && p < 2147481231) {
    const int32_t manana = dia_mas(p), ayer = dia_menos(p);
    comprueba(manana > p && dia_menos(manana) == p);
    comprueba(ayer < p && dia_mas(ayer) == p);
  }

  // The difference is symmetric and gives no count unless both dates are
  // valid.  In months 1 to 12 it is the difference of the serial days; a
  // month above 12 is never reached by a walk from December, which goes on in
  // January, so spans into one can count 0.
  const int32_t d1 = dif_dias(p, q), d2 = dif_dias(q, p);
  comprueba(d1 == d2);
  const Fecha g = separa_fecha(q);
  if (!valida_fecha(f) || !valida_fecha(g) || p <= 0 || q <= 0) comprueba(d1 == SIN_CUENTA);
  else comprueba(d1 == paseo::dif(p, q));
  if (d1 != SIN_CUENTA && f.mes >= 1 && f.mes <= 12 && g.mes >= 1 && g.mes <= 12)
    comprueba(d1 == referencia::dias(f, g));
  return 0;
}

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

bool valida(Fecha f) {
  int32_t flag = -1;
  valida_fecha(f, &flag);
  comprueba(flag == 0 || flag == 1);
  return flag == 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  Entrada in{data, size};
  const int32_t p = in.lee<int32_t>(), q = in.lee<int32_t>();
  const Fecha r{in.lee<int32_t>(), in.lee<int32_t>(), in.lee<int32_t>()};

  // Split and compose give every value back.
  Fecha f;
  separa_fecha(p, &f);
  int32_t vuelta = ~p;
  une_fecha(f, &vuelta);
  comprueba(vuelta == p);

  // Any record: validity answers without fault.
  valida(r);

  // Stepping forward then back returns to a valid start in months 1 to 12,
  // from 2 January of year 0 to the last day but one of year 214748.
  if (valida(f) && f.mes >= 1 && f.mes <= 12 && p >= 102 && p < 2147481231) {
    int32_t x = p;
    dia_mas(&x);
    comprueba(x != p && x > p);
    dia_menos(&x);
    comprueba(x == p);
    dia_menos(&x);
    comprueba(x < p);
    dia_mas(&x);
    comprueba(x == p);
  }

  // The difference is symmetric and writes nothing unless both dates are
  // valid.  In months 1 to 12 it is the difference of the serial days; a
  // month above 12 is never reached by a walk from December, which goes on in
  // January, so spans into one can count 0.
  int32_t d1 = -7, d2 = -7;
  dif_dias(p, q, &d1);
  dif_dias(q, p, &d2);
  comprueba(d1 == d2);
  Fecha g;
  separa_fecha(q, &g);
  if (!valida(f) || !valida(g) || p <= 0 || q <= 0) comprueba(d1 == -7);
  else comprueba(d1 == paseo::dif(p, q));
  if (d1 != -7 && f.mes >= 1 && f.mes <= 12 && g.mes >= 1 && g.mes <= 12)
    comprueba(d1 == referencia::dias(f, g));
  return 0;
}

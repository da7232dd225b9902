// Weekday names.
#include <cstring>

#include "fecha.h"
#include "rutinas_exports.h"

// Code page 850: é is 0x82, á is 0xA0.  The short names are padded to seven
// characters; index 7 is reached by dates before the reference whose count is
// a multiple of seven.
const char *const nombres_dia[8] = {
    "Domingo", "Lunes  ", "Martes ", "Mi\x82" "rcoles", "Jueves ", "Viernes", "S\xA0" "bado ",
    "Domingo",
};

int32_t dia_sem(int32_t fecha, char *texto) {
  int32_t cuenta = -1;
  dif_dias(fecha, FECHA_REFERENCIA, &cuenta);
  if (cuenta < 0) return 0;  // not valid, so no count: the text stays as it was lent
  // Before the reference the week runs backwards from it; valid packed dates
  // order as the integers do.
  const int32_t resto = cuenta % 7;
  const int32_t indice = fecha < FECHA_REFERENCIA ? 7 - resto : resto;
  std::strcpy(texto, nombres_dia[indice]);
  return 0;
}

// Position 0: the packed date, read only.  Position 1: a text with room for
// at least 10 bytes, which receives the name.
RM_ROUTINE(RMDLLdia_sem) {
  return marco_rutina(call_ref, call_tag, arg_list, services, [](const Llamada &ll) {
    int32_t fecha = 0;
    int32_t *value_ptr = &fecha;
    char *string_ptr = nullptr;
    if (!lee_entero(ll, 0, FLAGS_LEE_CALENDARIO, &value_ptr)) return false;
    if (!lee_texto_escribible(ll, 1, FLAGS_LEE_TEXTO, &string_ptr)) return false;
    dia_sem(fecha, string_ptr);
    return guarda_texto(ll, 1, FLAGS_GUARDA_TEXTO, string_ptr);
  });
}

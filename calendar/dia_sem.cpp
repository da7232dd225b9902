// Weekday names.
#include <cstring>

#include "fecha.h"
#include "rutinas_exports.h"

// Code page 850: é is 0x82, á is 0xA0.  The short names are padded to seven
// characters.
const char *const nombres_dia[7] = {
    "Domingo", "Lunes  ", "Martes ", "Mi\x82" "rcoles", "Jueves ", "Viernes", "S\xA0" "bado ",
};

const char *dia_sem(int32_t fecha) {
  const int32_t cuenta = dif_dias(fecha, FECHA_REFERENCIA);
  if (cuenta == SIN_CUENTA) return nullptr;
  // Before the reference the week runs backwards from it; valid packed dates
  // order as the integers do.
  const int32_t resto = cuenta % 7;
  return nombres_dia[fecha < FECHA_REFERENCIA ? (7 - resto) % 7 : resto];
}

// Position 0: the packed date, read only.  Position 1: a text with room for
// at least 10 bytes, which receives the name.
RM_ROUTINE(RMDLLdia_sem) {
  return marco_rutina(call_ref, call_tag, arg_list, services, [](const Llamada &ll) {
    int32_t fecha = 0;
    char *texto = nullptr;
    if (!lee_entero(ll, 0, CALENDARIO, fecha) || !lee_texto_escribible(ll, 1, TEXTO, texto)) return false;
    // A date that does not validate leaves the text as it was lent.
    if (const char *nombre = dia_sem(fecha)) std::strcpy(texto, nombre);
    return guarda_texto(ll, 1, TEXTO, texto);
  });
}

// The routine frame, written once: every routine is a version check,
// BeginCall, its own list of argument operations and one EndCall.
#ifndef RUTINAS_MARCO_H
#define RUTINAS_MARCO_H

#include "rutinas.h"

#include <cstdint>

#if defined(_WIN32)
#define RM_EXPORT  // the module-definition file lists the exports
#else
#define RM_EXPORT __attribute__((visibility("default")))
#endif

// The flags of an argument's fetch and of its store, by what the argument
// is to the routine, made of the RM_FLAG_ bits; rutinas.h says beside each
// bit which arguments carry it.  Their meaning is the host's.
struct Banderas {
  uint32_t lee, guarda;
};
// An argument of no kind: the fetch or the store bit alone.
inline constexpr Banderas SIN_CLASE{RM_FLAG_FETCH, RM_FLAG_STORE};
// An integer of a calendar routine: a date, or the flag or count it answers with.
inline constexpr Banderas CALENDARIO{RM_FLAG_CALENDAR | RM_FLAG_FETCH, RM_FLAG_CALENDAR | RM_FLAG_STORE};
// The routine's own result, at position -1: stored, never fetched.
inline constexpr Banderas RESULTADO{0, RM_FLAG_RESULT | RM_FLAG_STORE};
// A path the routine reads: fetched, never stored.
inline constexpr Banderas RUTA{RM_FLAG_TEXT | RM_FLAG_FETCH, 0};
// A text of the text kind that the routine writes into: fetched with the
// text bit alone, without the fetch bit.
inline constexpr Banderas TEXTO{RM_FLAG_TEXT, RM_FLAG_TEXT | RM_FLAG_STORE};

inline constexpr int32_t TAMANO_ENTERO = 4;  // bytes of a value storage

// What a routine holds of the host between BeginCall and EndCall.
struct Llamada {
  const HostServices *services;
  uint32_t call_tag;  // the low 16 bits of the routine's call_tag, upper bits cleared
  void *arg_list;
  CallContext call_context;
};

// The fetches and stores, each on the routine's own variable: the host
// writes an integer through a pointer to it, which it must leave in place,
// and hands a text over as a pointer into its own storage.  A fetch that
// answers success but moves that pointer, or delivers no text, has not
// delivered what the routine would go on to use: it counts as failed.  Any
// nonzero answer is success.
inline bool lee_entero(const Llamada &ll, int32_t posicion, Banderas b, int32_t &valor) {
  int32_t *value_ptr = &valor;
  return ll.services->GetIntegerArg(ll.call_tag, posicion, ll.arg_list, b.lee, 0, 0, &value_ptr, 0, 0,
                                    TAMANO_ENTERO) != 0 &&
         value_ptr == &valor;
}

inline bool guarda_entero(const Llamada &ll, int32_t posicion, Banderas b, int32_t &valor) {
  return ll.services->PutIntegerArg(ll.call_tag, posicion, ll.arg_list, b.guarda, 0, &valor, 0, 0,
                                    TAMANO_ENTERO) != 0;
}

// The empty text every text fetch hands the host.  It lies in the library's
// read-only data: one object, so that its address can be recognised.
inline constexpr char TEXTO_VACIO[] = "";

inline bool lee_texto(const Llamada &ll, int32_t posicion, Banderas b, char *&texto) {
  texto = nullptr;
  return ll.services->GetStringArg(ll.call_tag, posicion, ll.arg_list, ll.call_context, b.lee, 0,
                                   TEXTO_VACIO, &texto, 0, 0, 0, 0) != 0 &&
         texto != nullptr;
}

// For a text the routine writes into: a host may lend the empty text it was
// handed as the argument's default, and writing there would fault in the
// library's read-only data.  That has delivered no room, so it counts as failed.
inline bool lee_texto_escribible(const Llamada &ll, int32_t posicion, Banderas b, char *&texto) {
  return lee_texto(ll, posicion, b, texto) && texto != TEXTO_VACIO;
}

inline bool guarda_texto(const Llamada &ll, int32_t posicion, Banderas b, char *texto) {
  return ll.services->PutStringArg(ll.call_tag, posicion, ll.arg_list, b.guarda, 0, texto, 0, 0, 0, 0) !=
         0;
}

// Runs `cuerpo` (the fetches, the core operation and the stores, which
// returns false at the first argument operation that fails) inside the frame.
// After a successful BeginCall exactly one EndCall follows, whatever happened;
// its result is of no interest.
template <typename Cuerpo>
int32_t marco_rutina(void *call_ref, uint32_t call_tag, void *arg_list,
                     const HostServices *services, Cuerpo cuerpo) {
  if (services->version < RM_HOST_VERSION) return 1;
  Llamada ll{services, call_tag & 0xFFFFu, arg_list, nullptr};
  if (services->BeginCall(ll.call_tag, &ll.call_context, call_ref, RM_HOST_VERSION) == 0) return 1;
  const bool completa = cuerpo(ll);
  services->EndCall(ll.call_tag, ll.call_context);
  return completa ? 0 : 1;
}

#endif

/* The binary interface between a host runtime and the rutinas library:
 * the routine signature, the rows of RM_EntryPoints and the part of the
 * host's service table that the library uses.  Plain C, so that a host
 * written in C can include it as well.
 *
 * On 32-bit x86 every word is 4 bytes and the layout is the documented one.
 * On 64-bit targets the pointer-sized words (addresses, call_ref, arg_list,
 * call_context, the two unused routine parameters) widen to 8 bytes and every
 * operation keeps its slot number in 8-byte slots; call_tag, positions, flags,
 * sizes and the zero arguments stay 32-bit integers. */
#ifndef RUTINAS_H
#define RUTINAS_H

#include <stddef.h>
#include <stdint.h>

/* Caller-cleans on 32-bit x86; 64-bit targets have one convention each. */
#if defined(_MSC_VER) && defined(_M_IX86)
#define RM_CALL __cdecl
#elif defined(__i386__)
#define RM_CALL __attribute__((cdecl))
#else
#define RM_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Filled by BeginCall and handed back to the host unchanged. */
typedef void *CallContext;

typedef int32_t(RM_CALL *BeginCallOp)(uint32_t call_tag, CallContext *call_context,
                                      void *call_ref, int32_t version);
typedef int32_t(RM_CALL *EndCallOp)(uint32_t call_tag, CallContext call_context);
typedef int32_t(RM_CALL *GetIntegerArgOp)(uint32_t call_tag, int32_t position, void *arg_list,
                                          uint32_t flags, int32_t zero1, int32_t zero2,
                                          int32_t **value_ptr, int32_t zero3, int32_t zero4,
                                          int32_t size);
typedef int32_t(RM_CALL *PutIntegerArgOp)(uint32_t call_tag, int32_t position, void *arg_list,
                                          uint32_t flags, int32_t zero1, int32_t *value_ptr,
                                          int32_t zero2, int32_t zero3, int32_t size);
typedef int32_t(RM_CALL *GetStringArgOp)(uint32_t call_tag, int32_t position, void *arg_list,
                                         CallContext call_context, uint32_t flags, int32_t zero1,
                                         const char *empty, char **string_ptr, int32_t zero2,
                                         int32_t zero3, int32_t zero4, int32_t zero5);
typedef int32_t(RM_CALL *PutStringArgOp)(uint32_t call_tag, int32_t position, void *arg_list,
                                         uint32_t flags, int32_t zero1, char *string_ptr,
                                         int32_t zero2, int32_t zero3, int32_t zero4,
                                         int32_t zero5);

/* The host's service table.  Only `version` and six operation slots are the
 * library's business; the other slots are the host's and are never read. */
typedef struct HostServices {
  uint16_t header;
  uint16_t version;
  void *slots_1_26[26];
  EndCallOp EndCall;                /* slot 27 */
  BeginCallOp BeginCall;            /* slot 28 */
  void *slots_29_37[9];
  GetIntegerArgOp GetIntegerArg;    /* slot 38 */
  void *slots_39_44[6];
  GetStringArgOp GetStringArg;      /* slot 45 */
  void *slots_46_50[5];
  PutIntegerArgOp PutIntegerArg;    /* slot 51 */
  void *slots_52_55[4];
  PutStringArgOp PutStringArg;      /* slot 56 */
} HostServices;

/* The lowest interface version the routines accept, and the one they ask
 * BeginCall for. */
#define RM_HOST_VERSION 0x0700

/* The bits of the flags argument that the library passes to the argument
 * operations, by the names hostcall --trace shows.  What a bit means is the
 * host's. */
#define RM_FLAG_FETCH 0x20u       /* every fetch but that of RMDLLdia_sem's text */
#define RM_FLAG_STORE 0x2000u     /* every store */
#define RM_FLAG_RESULT 0x20000u   /* RMDLLrand's store at position -1 */
#define RM_FLAG_CALENDAR 0x40000u /* every integer of the calendar routines */
#define RM_FLAG_TEXT 0x400000u    /* the texts of RMDLLdia_sem and the directory routines */

/* Every routine: 0 when every host operation it called succeeded, 1 when the
 * version was too old, BeginCall refused or a later operation failed.  Only
 * the low 16 bits of call_tag are used; parameters 4 and 5 are never read. */
typedef int32_t(RM_CALL *Routine)(void *call_ref, uint32_t call_tag, void *arg_list,
                                  void *unused4, void *unused5, const HostServices *services);

/* One row of RM_EntryPoints; a row of three null words ends the table. */
typedef struct EntryRow {
  const char *name;
  Routine routine;
  const char *name2; /* the same text as name */
} EntryRow;

#define RM_ENTRY_ROWS 11 /* ten routines and the end row */

#ifdef __cplusplus
}
#define RM_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define RM_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

/* A wrong layout must not build. */
RM_STATIC_ASSERT(offsetof(HostServices, version) == 2, "version at offset 2");
#if UINTPTR_MAX == 0xFFFFFFFFu
RM_STATIC_ASSERT(offsetof(HostServices, EndCall) == 108, "EndCall at 108");
RM_STATIC_ASSERT(offsetof(HostServices, BeginCall) == 112, "BeginCall at 112");
RM_STATIC_ASSERT(offsetof(HostServices, GetIntegerArg) == 152, "GetIntegerArg at 152");
RM_STATIC_ASSERT(offsetof(HostServices, GetStringArg) == 180, "GetStringArg at 180");
RM_STATIC_ASSERT(offsetof(HostServices, PutIntegerArg) == 204, "PutIntegerArg at 204");
RM_STATIC_ASSERT(offsetof(HostServices, PutStringArg) == 224, "PutStringArg at 224");
RM_STATIC_ASSERT(sizeof(EntryRow) == 12, "EntryRow is three 4-byte words");
RM_STATIC_ASSERT(sizeof(EntryRow) * RM_ENTRY_ROWS == 132, "RM_EntryPoints is 132 bytes");
#else
RM_STATIC_ASSERT(sizeof(void *) == 8, "pointer-sized words are 4 or 8 bytes");
RM_STATIC_ASSERT(offsetof(HostServices, EndCall) == 216, "EndCall in slot 27");
RM_STATIC_ASSERT(offsetof(HostServices, BeginCall) == 224, "BeginCall in slot 28");
RM_STATIC_ASSERT(offsetof(HostServices, GetIntegerArg) == 304, "GetIntegerArg in slot 38");
RM_STATIC_ASSERT(offsetof(HostServices, GetStringArg) == 360, "GetStringArg in slot 45");
RM_STATIC_ASSERT(offsetof(HostServices, PutIntegerArg) == 408, "PutIntegerArg in slot 51");
RM_STATIC_ASSERT(offsetof(HostServices, PutStringArg) == 448, "PutStringArg in slot 56");
RM_STATIC_ASSERT(sizeof(EntryRow) == 24, "EntryRow is three 8-byte words");
#endif

#endif /* RUTINAS_H */

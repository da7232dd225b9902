/* The binary interface between a host runtime and the rutinas library:
 * the routine signature, the rows of RM_EntryPoints and the part of the
 * host's service table that the library uses.  Plain C that every C and C++
 * standard from C89 and C++98 takes, so that a host written for an older
 * compiler can include it as well.
 *
 * On 32-bit x86 every word is 4 bytes and the layout is the documented one.
 * On 64-bit targets the pointer-sized words (addresses, call_ref, arg_list,
 * call_context, the two unused routine parameters) widen to 8 bytes and every
 * operation keeps its slot number in 8-byte slots; call_tag, positions, flags,
 * sizes and the zero arguments stay 32-bit integers. */
#ifndef RUTINAS_H
#define RUTINAS_H

#include <stddef.h>

/* The fixed-width integers of the interface: <stdint.h>'s, or, under
 * Microsoft's compilers before 2010 (_MSC_VER 1600), which have no
 * <stdint.h>, the plain types of those widths on every Windows.  The
 * header's own names, so that a host that defines int32_t and its kin itself
 * meets no second definition; their widths are asserted below. */
#if defined(_MSC_VER) && _MSC_VER < 1600
typedef int rm_int32;
typedef unsigned int rm_uint32;
typedef unsigned short rm_uint16;
#else
#include <stdint.h>
typedef int32_t rm_int32;
typedef uint32_t rm_uint32;
typedef uint16_t rm_uint16;
#endif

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

/* The operations a host lends, as the routines call them.  Every one answers
 * 0 for failure and any other value for success.  call_tag is the routine's
 * own, passed on; position counts the calling program's arguments from 0
 * (-1 is RMDLLrand's result); flags is made of the RM_FLAG_ bits below.
 * zero1 to zero5 are always 0, and size is always 4, the bytes of an
 * integer.  routines.md (beside this header in the release archive, in
 * docs/ of the sources), section "For host implementers"
 * (#for-host-implementers), tells a call's dialogue whole. */

/* Opens the call and fills *call_context; version is RM_HOST_VERSION.  On
 * failure the routine calls nothing more and returns 1. */
typedef rm_int32(RM_CALL *BeginCallOp)(rm_uint32 call_tag, CallContext *call_context,
                                       void *call_ref, rm_int32 version);
/* Closes the call: exactly once after every BeginCall that succeeded.  Its
 * answer is ignored. */
typedef rm_int32(RM_CALL *EndCallOp)(rm_uint32 call_tag, CallContext call_context);
/* Writes the integer at position into **value_ptr.  *value_ptr points at the
 * library's own storage: the host writes through it and must not move it. */
typedef rm_int32(RM_CALL *GetIntegerArgOp)(rm_uint32 call_tag, rm_int32 position, void *arg_list,
                                           rm_uint32 flags, rm_int32 zero1, rm_int32 zero2,
                                           rm_int32 **value_ptr, rm_int32 zero3, rm_int32 zero4,
                                           rm_int32 size);
/* Stores *value_ptr, the library's own storage, as the integer at position. */
typedef rm_int32(RM_CALL *PutIntegerArgOp)(rm_uint32 call_tag, rm_int32 position, void *arg_list,
                                           rm_uint32 flags, rm_int32 zero1, rm_int32 *value_ptr,
                                           rm_int32 zero2, rm_int32 zero3, rm_int32 size);
/* Sets *string_ptr to the zero-terminated text at position, valid until
 * EndCall.  empty is the library's own empty text, the argument's default:
 * it must never be written.  *string_ptr must be writable host storage:
 * RMDLL_getcwd writes the directory's name in place, as far as the room the
 * calling program gives at position 1, and RMDLLdia_sem the weekday's name,
 * 10 bytes at most.  To them, empty handed back as the text is a failed
 * fetch: it has no room. */
typedef rm_int32(RM_CALL *GetStringArgOp)(rm_uint32 call_tag, rm_int32 position, void *arg_list,
                                          CallContext call_context, rm_uint32 flags,
                                          rm_int32 zero1, const char *empty, char **string_ptr,
                                          rm_int32 zero2, rm_int32 zero3, rm_int32 zero4,
                                          rm_int32 zero5);
/* Stores the text at string_ptr, the one GetStringArg gave, at position. */
typedef rm_int32(RM_CALL *PutStringArgOp)(rm_uint32 call_tag, rm_int32 position, void *arg_list,
                                          rm_uint32 flags, rm_int32 zero1, char *string_ptr,
                                          rm_int32 zero2, rm_int32 zero3, rm_int32 zero4,
                                          rm_int32 zero5);

/* The host's service table.  Only `version` and six operation slots are the
 * library's business; `header`, its first two bytes, and the other slots
 * are the host's and are never read. */
typedef struct HostServices {
  rm_uint16 header;
  rm_uint16 version;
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
#define RM_FLAG_CALENDAR 0x40000u /* every integer of the calendar routines, fetched or stored */
/* RM_FLAG_TEXT: the texts of RMDLLdia_sem, RMDLL_mkdir, RMDLL_chdir and
 * RMDLL_rmdir, fetched or stored (not RMDLL_getcwd's). */
#define RM_FLAG_TEXT 0x400000u

/* Every routine: 1 when the version was too old, BeginCall refused or an
 * argument operation failed, and 0 otherwise.  A fetch that answered
 * success but moved *value_ptr, left *string_ptr null, or handed back empty
 * for a text the routine writes, has failed too.  EndCall's result is ignored:
 * a failing EndCall changes nothing.  Only the low 16 bits of call_tag are
 * used; parameters 4 and 5 are never read. */
typedef rm_int32(RM_CALL *Routine)(void *call_ref, rm_uint32 call_tag, void *arg_list,
                                   void *unused4, void *unused5, const HostServices *services);

/* One row of RM_EntryPoints; a row of three null words ends the table, and
 * a host walks the rows up to it.
 * name2 is the routine's name again, the same text as name: a host may read
 * either. */
typedef struct EntryRow {
  const char *name;
  Routine routine;
  const char *name2;
} EntryRow;

#ifdef __cplusplus
}
#endif

/* A wrong layout must not build.  Where the language has no static assertion
 * (C before C11, C++ before C++11) an array of negative size stands in, and
 * its name says which condition failed.  Microsoft's compiler gives
 * __cplusplus as 199711L unless asked otherwise; _MSVC_LANG gives its
 * standard. */
#if defined(__cplusplus) && \
    (__cplusplus >= 201103L || (defined(_MSVC_LANG) && _MSVC_LANG >= 201103L))
#define RM_STATIC_ASSERT(name, c) static_assert(c, #name)
#elif !defined(__cplusplus) && defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define RM_STATIC_ASSERT(name, c) _Static_assert(c, #name)
#else
#define RM_STATIC_ASSERT(name, c) typedef char rm_static_assert_##name[(c) ? 1 : -1]
#endif

/* Each word of the layout is pointer-sized: on 32-bit x86 the documented
 * offsets, on 64-bit targets every slot keeps its number in 8-byte words.
 * The word size is taken from sizeof rather than from UINTPTR_MAX, which
 * C++98 gives only to those who ask for it with __STDC_LIMIT_MACROS. */
RM_STATIC_ASSERT(pointer_sized_words_are_4_or_8_bytes, sizeof(void *) == 4 || sizeof(void *) == 8);
RM_STATIC_ASSERT(rm_int32_is_4_bytes, sizeof(rm_int32) == 4 && sizeof(rm_uint32) == 4);
RM_STATIC_ASSERT(rm_uint16_is_2_bytes, sizeof(rm_uint16) == 2);
RM_STATIC_ASSERT(version_at_offset_2, offsetof(HostServices, version) == 2);
RM_STATIC_ASSERT(EndCall_in_slot_27,
                 offsetof(HostServices, EndCall) == (sizeof(void *) == 4 ? 108 : 216));
RM_STATIC_ASSERT(BeginCall_in_slot_28,
                 offsetof(HostServices, BeginCall) == (sizeof(void *) == 4 ? 112 : 224));
RM_STATIC_ASSERT(GetIntegerArg_in_slot_38,
                 offsetof(HostServices, GetIntegerArg) == (sizeof(void *) == 4 ? 152 : 304));
RM_STATIC_ASSERT(GetStringArg_in_slot_45,
                 offsetof(HostServices, GetStringArg) == (sizeof(void *) == 4 ? 180 : 360));
RM_STATIC_ASSERT(PutIntegerArg_in_slot_51,
                 offsetof(HostServices, PutIntegerArg) == (sizeof(void *) == 4 ? 204 : 408));
RM_STATIC_ASSERT(PutStringArg_in_slot_56,
                 offsetof(HostServices, PutStringArg) == (sizeof(void *) == 4 ? 224 : 448));
RM_STATIC_ASSERT(EntryRow_is_three_words, sizeof(EntryRow) == 3 * sizeof(void *));

#endif /* RUTINAS_H */

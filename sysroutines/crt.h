// The C runtime's directory calls, under their names on each platform.
// Paths pass exactly as the host lent them.  On Windows the working
// directory's name is read in UTF-16 and converted by kernel32.
#ifndef RUTINAS_CRT_H
#define RUTINAS_CRT_H

#include <cstdint>

#if defined(_WIN32)
#include <direct.h>
#include <windows.h>

// The name, read in UTF-16, in a code page: written only when it fits, zero
// included, and reads back as the very name.  A character that the code
// page lacks is written as its default character ('?') or as a look-alike
// (a full-width quote as "), and a lone surrogate as '?' or, in UTF-8, as
// U+FFFD: none reads back as itself.  That one test holds in every code
// page, UTF-8 too, which takes no WC_NO_BEST_FIT_CHARS.  In any code page a
// Windows may read paths in, a character takes 3 bytes at most (UTF-8's).
inline bool crt_nombre_en_pagina(UINT pagina, const wchar_t *nombre, char *texto, int32_t tamano) {
  char bytes[3 * MAX_PATH];
  const int cabida = static_cast<int>(sizeof bytes);
  const int n = WideCharToMultiByte(pagina, 0, nombre, -1, bytes, cabida, nullptr, nullptr);
  if (n == 0 || n > tamano) return false;
  wchar_t vuelta[MAX_PATH];
  const int m = MultiByteToWideChar(pagina, MB_ERR_INVALID_CHARS, bytes, n, vuelta, MAX_PATH);
  if (m == 0) return false;
  for (int i = 0; i < m; ++i)
    if (vuelta[i] != nombre[i]) return false;
  return WideCharToMultiByte(pagina, 0, nombre, -1, texto, tamano, nullptr, nullptr) == n;
}

// The name in the code page that the C runtime's narrow file calls read
// paths in: ANSI, or OEM where the process set the file calls to OEM.
// msvcrt's _getcwd writes a character that the code page lacks as '?' or as
// a look-alike, which names another folder or none: the name is read in
// UTF-16 instead.  msvcrt hands back a name of less than MAX_PATH
// characters.
inline bool crt_getcwd(char *texto, int32_t tamano) {
  wchar_t nombre[MAX_PATH];
  if (_wgetcwd(nombre, MAX_PATH) == nullptr) return false;
  return crt_nombre_en_pagina(AreFileApisANSI() ? CP_ACP : CP_OEMCP, nombre, texto, tamano);
}
inline void crt_mkdir(const char *ruta) { _mkdir(ruta); }
inline void crt_chdir(const char *ruta) { _chdir(ruta); }
inline void crt_rmdir(const char *ruta) { _rmdir(ruta); }
#else
#include <sys/stat.h>
#include <unistd.h>

inline bool crt_getcwd(char *texto, int32_t tamano) {
  return getcwd(texto, static_cast<size_t>(tamano)) != nullptr;
}
// msvcrt's _mkdir takes no mode.  0777 is what POSIX gives a directory made
// with no mode asked for (as mkdir(1) does): read, write and search for all,
// less the bits of the process's umask.
inline void crt_mkdir(const char *ruta) { mkdir(ruta, 0777); }
inline void crt_chdir(const char *ruta) { (void)!chdir(ruta); }
inline void crt_rmdir(const char *ruta) { rmdir(ruta); }
#endif

#endif

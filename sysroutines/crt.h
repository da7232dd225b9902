// The C runtime's directory calls, under their names on each platform.
// Paths pass exactly as the host lent them.  On Windows the working
// directory's name is read in UTF-16 and converted by kernel32.
#ifndef RUTINAS_CRT_H
#define RUTINAS_CRT_H

#include <cstdint>

#if defined(_WIN32)
#include <direct.h>
#include <windows.h>

// Whether the text, zero included, is the very name when read back in the
// code page.  Should its tables hold a look-alike that WC_NO_BEST_FIT_CHARS
// lets through, the name read back is another.
inline bool crt_vuelve_igual(UINT pagina, const char *texto, int n, const wchar_t *nombre) {
  wchar_t vuelta[MAX_PATH];
  const int m = MultiByteToWideChar(pagina, MB_ERR_INVALID_CHARS, texto, n, vuelta, MAX_PATH);
  if (m == 0) return false;
  for (int i = 0; i < m; ++i)
    if (vuelta[i] != nombre[i]) return false;
  return true;
}

// The name in the code page that the C runtime's narrow file calls read
// paths in: ANSI, or OEM where the process set the file calls to OEM.
// msvcrt's _getcwd writes a character that the code page lacks as '?' or as
// a look-alike (a full-width quote as "), which names another folder or
// none: the name is read in UTF-16 instead, and written only when the code
// page holds it exactly and it fits, zero included.  msvcrt hands back a
// name of less than MAX_PATH characters; in any code page a Windows may read
// paths in, a character takes 3 bytes at most (UTF-8's).
inline bool crt_getcwd(char *texto, int32_t tamano) {
  wchar_t nombre[MAX_PATH];
  if (_wgetcwd(nombre, MAX_PATH) == nullptr) return false;
  const UINT pagina = AreFileApisANSI() ? CP_ACP : CP_OEMCP;
  DWORD modo = WC_NO_BEST_FIT_CHARS;
  BOOL sustituido = FALSE;
  BOOL *pregunta = &sustituido;
  char bytes[3 * MAX_PATH];
  const int cabida = static_cast<int>(sizeof bytes);
  int n = WideCharToMultiByte(pagina, modo, nombre, -1, bytes, cabida, nullptr, pregunta);
  if (n == 0) {
    // UTF-8, which newer Windows may use as the ANSI code page, takes neither
    // the flag nor the question of the default character; it holds every
    // character, and the name read back tells a lone surrogate (or a
    // look-alike, should another code page ever fail here).
    modo = 0;
    pregunta = nullptr;
    n = WideCharToMultiByte(pagina, modo, nombre, -1, bytes, cabida, nullptr, pregunta);
  }
  if (n == 0 || sustituido || n > tamano || !crt_vuelve_igual(pagina, bytes, n, nombre)) return false;
  return WideCharToMultiByte(pagina, modo, nombre, -1, texto, tamano, nullptr, pregunta) == n;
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

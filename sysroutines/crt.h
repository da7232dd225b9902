// The C runtime's directory calls, under their names on each platform.
// Paths pass exactly as the host lent them.
#ifndef RUTINAS_CRT_H
#define RUTINAS_CRT_H

#include <cstdint>

#if defined(_WIN32)
#include <direct.h>

inline bool crt_getcwd(char *texto, int32_t tamano) { return _getcwd(texto, tamano) != nullptr; }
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

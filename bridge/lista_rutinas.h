// The library's routines, once, in the order of the rows of RM_EntryPoints.
// The exports' declarations, the rows of the table and the module-definition
// file (CMakeLists.txt reads the X lines) are all made from this list: a new
// routine is its definition and its line here.
#ifndef RUTINAS_LISTA_RUTINAS_H
#define RUTINAS_LISTA_RUTINAS_H

#define LISTA_RUTINAS(X) \
  X(RMDLLrand)           \
  X(RMDLL_getcwd)        \
  X(RMDLL_mkdir)         \
  X(RMDLL_chdir)         \
  X(RMDLL_rmdir)         \
  X(RMDLLfecha_val)      \
  X(RMDLLdia_mas)        \
  X(RMDLLdia_menos)      \
  X(RMDLLdif_dias)       \
  X(RMDLLdia_sem)

#endif

# The library's routines, once, in the order of the rows of RM_EntryPoints.
# CMakeLists.txt makes from this list the sources' X-macro LISTA_RUTINAS (in
# build/<preset>/generated/lista_rutinas.h), from which the exports'
# declarations and the rows of the table follow, and the module-definition
# file.  A new routine is more than its definition and its line here:
# "Adding a routine" in docs/developers.md gives every step, among them
# tests/filas.h, the tests and the documents.
set(LISTA_RUTINAS
  RMDLLrand
  RMDLL_getcwd
  RMDLL_mkdir
  RMDLL_chdir
  RMDLL_rmdir
  RMDLLfecha_val
  RMDLLdia_mas
  RMDLLdia_menos
  RMDLLdif_dias
  RMDLLdia_sem
)

# cmake -DWORK=DIR -P routine_sources_test.cmake: rutinas_routines_undefined
# on made-up sources in DIR names a routine whose file the core lacks, and
# one that no file defines, and nothing when every routine is defined.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/routine-sources.cmake)

file(REMOVE_RECURSE ${WORK})
file(WRITE ${WORK}/calendar/uno.cpp "// RM_ROUTINE(RMDLLtres) in a comment defines nothing\nRM_ROUTINE(RMDLLuno) {\n")
file(WRITE ${WORK}/calendar/dos.cpp "RM_ROUTINE(RMDLLdos) {\n")

rutinas_routines_undefined(lines ${WORK} "RMDLLuno;RMDLLdos" "calendar/uno.cpp;calendar/dos.cpp;$<$<BOOL:0>:x.cpp>")
if(NOT lines STREQUAL "")
  message(FATAL_ERROR "every routine is defined, yet: ${lines}")
endif()

rutinas_routines_undefined(lines ${WORK} "RMDLLuno;RMDLLdos;RMDLLtres" "calendar/uno.cpp")
set(wanted
  "RMDLLdos: defined in calendar/dos.cpp, which is no source of rutinas_core: add the file in rutinas_library() of cmake/targets.cmake"
  "RMDLLtres: in bridge/lista_rutinas.cmake, but no source of rutinas_core defines it: RM_ROUTINE(RMDLLtres) in a file of calendar/ or sysroutines/ that rutinas_library() of cmake/targets.cmake lists")
if(NOT lines STREQUAL wanted)
  message(FATAL_ERROR "wanted:\n${wanted}\ngot:\n${lines}")
endif()
file(REMOVE_RECURSE ${WORK})

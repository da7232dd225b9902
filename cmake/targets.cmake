# The pieces the modes of the build are made of (CMakeLists.txt chooses the
# mode): the library, hostcall, the installation, GoogleTest and the release
# archive's test, a function each, called from the top folder.

include(${CMAKE_CURRENT_LIST_DIR}/routine-sources.cmake)

# The routines and the inner operations form a static core, so that the tests
# can reach the inner operations; the shared library is all of the core plus
# the entry table.
function(rutinas_library)
  add_library(rutinas_core STATIC
    calendar/fecha.cpp
    calendar/pasos.cpp
    calendar/diferencia.cpp
    calendar/dia_sem.cpp
    sysroutines/sistema.cpp
    $<$<BOOL:${WIN32}>:bridge/dllmain.cpp>
  )
  get_target_property(core_sources rutinas_core SOURCES)
  rutinas_routines_undefined(undefined ${PROJECT_SOURCE_DIR} "${LISTA_RUTINAS}" "${core_sources}")
  if(undefined)
    list(JOIN undefined "\n" undefined)
    message(FATAL_ERROR "${undefined}")
  endif()
  rutinas_library_settings(rutinas_core)

  add_library(rutinas SHARED bridge/entry_table.cpp)
  rutinas_library_settings(rutinas)
  target_link_libraries(rutinas PRIVATE $<LINK_LIBRARY:WHOLE_ARCHIVE,rutinas_core>)
  if(WIN32)
    rutinas_windows_dll()
  else()
    target_link_options(rutinas PRIVATE -Wl,--as-needed)
    if(NOT RUTINAS_SANITIZE)  # sanitizer runtimes come with the program, not the library
      target_link_options(rutinas PRIVATE -Wl,-z,defs)
    endif()
  endif()
endfunction()

function(rutinas_library_settings target)
  target_include_directories(${target} PUBLIC bridge calendar sysroutines
                             ${PROJECT_BINARY_DIR}/generated)
  set_target_properties(${target} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${target} PRIVATE rutinas_warnings)
  # Plain functions and records: nothing the C++ runtime would have to support.
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:
    -Wpedantic -fno-exceptions -fno-rtti -fno-threadsafe-statics>)
  if(RUTINAS_RELEASE)
    # No path of the machine that built it ends up in the object code.
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:
      -ffile-prefix-map=${CMAKE_SOURCE_DIR}=. -ffile-prefix-map=${CMAKE_BINARY_DIR}=.>)
  endif()
endfunction()

# rutinas.dll: its exports, its version resource, and an entry point and
# imports of its own.
function(rutinas_windows_dll)
  # The module-definition file, made from the list of routines: their names
  # and RM_EntryPoints in byte order, as a loader searches them, with ordinals
  # from 1 in that order.
  set(exported ${LISTA_RUTINAS} RM_EntryPoints)
  list(SORT exported COMPARE STRING)
  set(def "LIBRARY rutinas.dll\n; Made from bridge/lista_rutinas.cmake by cmake/targets.cmake.\nEXPORTS\n")
  set(ordinal 0)
  foreach(name IN LISTS exported)
    math(EXPR ordinal "${ordinal} + 1")
    string(APPEND def "    ${name} @${ordinal}")
    if(name STREQUAL "RM_EntryPoints")
      string(APPEND def " DATA")
    endif()
    string(APPEND def "\n")
  endforeach()
  # Rewritten only when it changes, so that configuring again relinks nothing.
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/rutinas.def.made "${def}")
  configure_file(${CMAKE_CURRENT_BINARY_DIR}/rutinas.def.made rutinas.def COPYONLY)
  configure_file(bridge/rutinas.rc.in rutinas.rc @ONLY)
  target_sources(rutinas PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/rutinas.def ${CMAKE_CURRENT_BINARY_DIR}/rutinas.rc)
  set_target_properties(rutinas PROPERTIES PREFIX "" IMPORT_PREFIX "")
  # DllMain is the entry point itself, without mingw-w64's DLL start-up: the
  # library has no static initialisers, heap, thread-local data or exit
  # routines for it to serve, so the DLL imports only the routines' own calls
  # (and kernel32's conversion of the working directory's name) and has no
  # TLS directory.  GCC may call a helper of libgcc in any code, so libgcc
  # stays (today nothing is taken from it).  CMake's own list of Windows
  # libraries, on every link line, adds no import: an import library gives
  # only the functions called.
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(entry _DllMain@12)  # stdcall, 12 bytes of parameters
  else()
    set(entry DllMain)
  endif()
  # ld only warns, and leaves the DLL without an entry point, when the entry
  # symbol is missing: a changed DllMain must fail the link instead.
  target_link_options(rutinas PRIVATE -nostdlib -Wl,-e,${entry} -Wl,--require-defined,${entry})
  target_link_libraries(rutinas PRIVATE msvcrt kernel32 gcc)
  # The routines are cdecl: a stdcall one (_RMDLLrand@24) must fail the link
  # instead of being exported quietly under the .def file's plain name.
  target_link_options(rutinas PRIVATE -Wl,--disable-stdcall-fixup)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    # Nothing in the DLL registers an exception handler, and the header says
    # so (NO_SEH): no handler of its can be abused by an overrun elsewhere.
    target_link_options(rutinas PRIVATE -Wl,--no-seh)
  endif()
  if(RUTINAS_RELEASE)
    # No link time in the header and no symbols: two builds give the same bytes.
    target_link_options(rutinas PRIVATE -Wl,--no-insert-timestamp -s)
  endif()
endfunction()

# hostcall, the reference host's command line, beside the library it loads.
function(rutinas_hostcall)
  add_executable(hostcall host/hostcall.cpp)
  target_link_libraries(hostcall PRIVATE refhost)
  target_link_libraries(hostcall PRIVATE rutinas_warnings)
  if(WIN32)
    # wmain: the command line as Windows hands it over, in UTF-16.
    target_link_options(hostcall PRIVATE -static -municode)
  endif()
  if(RUTINAS_RELEASE)
    # hostcall.exe ships too: the same bytes from every build, as the DLL's.
    foreach(target hostcall refhost)
      target_compile_options(${target} PRIVATE
        -ffile-prefix-map=${CMAKE_SOURCE_DIR}=. -ffile-prefix-map=${CMAKE_BINARY_DIR}=.)
    endforeach()
    target_link_options(hostcall PRIVATE -Wl,--no-insert-timestamp -s)
  endif()
  add_dependencies(hostcall rutinas)
endfunction()

# What `cmake --install` puts in place: on Windows what the release archive
# holds, on Linux the library, hostcall and the header.
function(rutinas_install)
  if(WIN32)
    # What a Windows user drops in beside the host, hostcall.exe to try it
    # with, what to read, the interface header for host implementers, and the
    # checksums; not the tests.  The README is the one written for them, not
    # the developers' README of this tree.
    # routines.md as a Windows user of the archive reads it, made from the
    # sources' one, and the archive's README with the routine table of the
    # sources' README.
    set(RUTINAS_DOC_PYTHON /usr/bin/python3 CACHE FILEPATH "Python 3.8 or later, which writes the archive's documents")
    set(windows_routines ${CMAKE_BINARY_DIR}/windows/routines.md)
    set(windows_readme ${CMAKE_BINARY_DIR}/windows/README.md)
    add_custom_command(OUTPUT ${windows_routines}
      COMMAND ${RUTINAS_DOC_PYTHON} ${CMAKE_SOURCE_DIR}/cmake/for_windows.py ${CMAKE_SOURCE_DIR}/docs/routines.md
              ${windows_routines}
      DEPENDS cmake/for_windows.py docs/routines.md)
    add_custom_command(OUTPUT ${windows_readme}
      COMMAND ${RUTINAS_DOC_PYTHON} ${CMAKE_SOURCE_DIR}/cmake/for_windows.py --readme ${CMAKE_SOURCE_DIR}/README.md
              ${CMAKE_SOURCE_DIR}/docs/archive-README.md ${windows_readme}
      DEPENDS cmake/for_windows.py docs/archive-README.md README.md)
    add_custom_target(windows_documents ALL DEPENDS ${windows_routines} ${windows_readme})
    install(FILES $<TARGET_FILE:rutinas> $<TARGET_FILE:hostcall> ${windows_routines} ${windows_readme}
                  CHANGELOG.md LICENSE ${RUTINAS_HEADER} DESTINATION .)
    # Last, so that every other file is in place: the text files get Windows
    # line endings, then everything is summed.
    install(CODE "set(RUTINAS_TEXTS README.md routines.md CHANGELOG.md LICENSE rutinas.h)")
    install(CODE "set(RUTINAS_SUMMED $<TARGET_FILE_NAME:rutinas> $<TARGET_FILE_NAME:hostcall> \${RUTINAS_TEXTS})")
    install(SCRIPT cmake/windows-files.cmake)
  else()
    install(TARGETS rutinas LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
    install(TARGETS hostcall RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES ${RUTINAS_HEADER} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  endif()
endfunction()

# GoogleTest from Debian's sources, built with this target's own toolchain.
function(rutinas_googletest)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  # Not our code, and the longest compilation of a build: without debug
  # information and at -O1 it takes a third of the time.  A Debug build
  # keeps its own flags, for stepping into it.
  if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    foreach(target gtest gtest_main)
      target_compile_options(${target} PRIVATE -O1 -g0)
    endforeach()
  endif()
endfunction()

# The release archive as `--target package` makes it, made apart from it
# from the CPack configuration of the build in BUILD (this one, or the win32
# build whose DLL win32-wine runs): the test release_archive_made, the
# fixture `archive`.  Sets `archive` to the zip's path.
function(rutinas_release_archive_test build)
  set(folder ${CMAKE_BINARY_DIR}/archive)
  add_test(NAME release_archive_made
    COMMAND ${CMAKE_CPACK_COMMAND} --config ${build}/CPackConfig.cmake -B ${folder})
  set_tests_properties(release_archive_made PROPERTIES FIXTURES_SETUP archive)
  set(archive ${folder}/${PROJECT_NAME}-${PROJECT_VERSION}-win32.zip PARENT_SCOPE)
endfunction()

# Inspection only: the library and hostcall built from the sources for a
# machine this one cannot run (the product, win32), and tested by reading
# the files: what the loader and a host will see in the DLL, and what a
# Windows user finds in the release archive.
rutinas_library()
rutinas_hostcall()
rutinas_install()
if(RUTINAS_TESTS)
  enable_testing()
  # Debian's python3-pefile lives with the system interpreter.
  set(RUTINAS_PYTHON /usr/bin/python3 CACHE FILEPATH "Python with pefile")
  set(checks ${PROJECT_SOURCE_DIR}/tests/artifacts)
  add_test(NAME pe_file
    COMMAND ${RUTINAS_PYTHON} ${checks}/pe_check.py $<TARGET_FILE:rutinas> ${PROJECT_VERSION}
            ${PROJECT_SOURCE_DIR}/docs/developers.md)
  if(RUTINAS_RELEASE)
    rutinas_release_archive_test(${CMAKE_BINARY_DIR})
    add_test(NAME release_archive
      COMMAND ${RUTINAS_PYTHON} ${checks}/archive_check.py ${archive} $<TARGET_FILE:rutinas> ${CMAKE_SOURCE_DIR})
    set_tests_properties(release_archive PROPERTIES FIXTURES_REQUIRED archive)
  endif()
endif()

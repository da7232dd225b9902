# The shipped DLL under test: no library of its own.  The win32 build's
# rutinas.dll (RUTINAS_SHIPPED_DLL), copied beside the test programs as a
# host's rutinas.dll lies, runs under 32-bit Wine in the emulated machine of
# wine32vm/: the routine-level suite, built here as a 32-bit Windows
# program, the win32 build's hostcall.exe and the documents' examples; and
# it is the very file the release archive ships.
cmake_path(GET RUTINAS_SHIPPED_DLL PARENT_PATH shipped_build)
set(dll_run ${CMAKE_BINARY_DIR}/rutinas.dll)
add_custom_command(OUTPUT ${dll_run}
  COMMAND ${CMAKE_COMMAND} -E copy ${RUTINAS_SHIPPED_DLL} ${dll_run}
  DEPENDS ${RUTINAS_SHIPPED_DLL})
add_custom_target(shipped_dll ALL DEPENDS ${dll_run})
if(RUTINAS_TESTS)
  enable_testing()
  rutinas_googletest()
  add_subdirectory(tests/routines)
  add_dependencies(rutinas_tests shipped_dll)
  set(checks ${PROJECT_SOURCE_DIR}/tests/artifacts)

  rutinas_release_archive_test(${shipped_build})
  add_test(NAME dll_is_the_shipped_one
    COMMAND /usr/bin/python3 ${checks}/dll_shipped_check.py ${dll_run} ${archive})
  set_tests_properties(dll_is_the_shipped_one PROPERTIES FIXTURES_REQUIRED archive)

  # One boot of the emulated machine runs everything that runs on the
  # shipped DLL under 32-bit Wine: the routine-level suite, and the win32
  # build's hostcall.exe beside the DLL with the documents' examples.
  add_test(NAME wine32
    COMMAND ${PROJECT_SOURCE_DIR}/wine32vm/machine run --limit 1200 --cwd ${PROJECT_SOURCE_DIR}
            --in $<TARGET_FILE:rutinas_tests> --in ${dll_run}
            --in ${shipped_build}/hostcall.exe --in ${archive} --log ${CMAKE_BINARY_DIR}/wine32-console.log
            ${checks}/wine32_suite.sh /tmp/in/${PROJECT_NAME}-${PROJECT_VERSION}-win32.zip)
  set_tests_properties(wine32 PROPERTIES TIMEOUT 1500 FIXTURES_REQUIRED archive)
  # The machine itself, in groups that run at once, each in a cache of its
  # own: its words, signals, what comes back from a run, damage, and the
  # failures of the parts it needs.
  foreach(group words signals runs damage faults)
    add_test(NAME wine32vm_${group} COMMAND ${checks}/wine32vm_cases.sh ${PROJECT_SOURCE_DIR}/wine32vm/machine ${group})
    # A run that a signal does not stop would wait here for ever.
    set_tests_properties(wine32vm_${group} PROPERTIES TIMEOUT 1200)
  endforeach()
endif()

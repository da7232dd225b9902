# The sources: the library and hostcall built from them, installed as this
# platform installs them, and every suite of tests/ run on them here:
# natively, under qemu-i386 or under Wine.
rutinas_library()
rutinas_hostcall()
rutinas_install()
if(RUTINAS_TESTS)
  enable_testing()
  add_subdirectory(tests)
endif()
if(RUTINAS_BENCH AND NOT CMAKE_CROSSCOMPILING)
  add_subdirectory(bench)
endif()

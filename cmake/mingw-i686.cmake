# The product: 32-bit Windows with mingw-w64.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
# Every compiler by its own name.  Debian's i686-w64-mingw32-gcc and -g++ are
# alternatives between the -win32 compilers and the -posix ones, whose other
# version string and thread runtime give other bytes: the release DLL is the
# -win32 compilers' whichever alternative a machine has selected.  CMake
# finds their gcc-ar-win32 and gcc-ranlib-win32 from these names.
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-win32)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-win32)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
# windres preprocesses with whatever i686-w64-mingw32-gcc the PATH finds
# unless told which; these are its default arguments.
set(CMAKE_RC_FLAGS_INIT "--preprocessor=i686-w64-mingw32-gcc-win32 --preprocessor-arg=-E --preprocessor-arg=-xc --preprocessor-arg=-DRC_INVOKED")
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

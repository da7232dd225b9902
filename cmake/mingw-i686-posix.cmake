# 32-bit Windows with mingw-w64's posix-thread compilers, for the test
# programs that run on the shipped DLL under 32-bit Wine (GoogleTest and the
# suite want std::thread and std::mutex, which the -win32 ones lack); the DLL
# itself is the win32 preset's, built with the -win32 compilers.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-i686.cmake)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_FLAGS_INIT "--preprocessor=i686-w64-mingw32-gcc-posix --preprocessor-arg=-E --preprocessor-arg=-xc --preprocessor-arg=-DRC_INVOKED")

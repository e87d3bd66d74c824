# Cross build for 64-bit Windows with Debian's MinGW-w64 g++ (g++-mingw-w64-x86-64), its libraries
# from /usr/x86_64-w64-mingw32. The posix thread model: the program starts no thread, but the
# tests and GoogleTest take std::mutex, which g++ 12's win32 model does not have. The
# program and the test programs are linked statically, the C++ and GCC runtimes included, so that
# quorvel.exe needs no DLL but Windows' own. The programs it builds run under wine, which the
# windows preset gives as CMAKE_CROSSCOMPILING_EMULATOR. GoogleTest for the target is built from
# the sources that libgtest-dev ships (QUORVEL_GTEST_SOURCE_DIR).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(QUORVEL_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources to build for the target")

# Cross-building the Windows programs from Debian with MinGW-w64 (the
# g++-mingw-w64-x86-64 and libz-mingw-w64-dev packages). The C and C++
# runtimes are linked in statically, so the programs run on a bare Windows
# without MinGW's DLLs beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PATCH_MINGW_TRIPLE x86_64-w64-mingw32)
# The POSIX thread model of Debian's MinGW compilers: std::thread and
# std::mutex need it.
set(CMAKE_C_COMPILER ${PATCH_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PATCH_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${PATCH_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${PATCH_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# C99 printf and scanf (%zu, %llu) instead of the old Microsoft runtime's.
set(CMAKE_C_FLAGS_INIT "-D__USE_MINGW_ANSI_STDIO=1")
# GCC 12 reports its own library's inlined string copies as overlapping or
# out of bounds at -O3 (false alarms in libstdc++'s headers that the
# native build happens not to hit); they stay warnings there.
set(CMAKE_CXX_FLAGS_INIT "-D__USE_MINGW_ANSI_STDIO=1 -Wno-error=restrict -Wno-error=array-bounds -Wno-error=stringop-overflow")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(ZLIB_USE_STATIC_LIBS ON)

# The test programs run under Wine (wine64 from Debian): the build tree gets
# a wrapper that runs them with a Wine prefix of its own (see
# cmake/WineRun.cmake), and tests are listed when CTest runs, not while
# building.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

# SPDX-License-Identifier: MIT
# Shared part of the MinGW-w64 cross toolchains. The including file sets
# QUARVEL_MINGW_TRIPLET (i686-w64-mingw32 or x86_64-w64-mingw32) and
# CMAKE_SYSTEM_PROCESSOR first. Compilers, resource compiler and the target
# root are Debian's g++-mingw-w64-* packages; nothing from the build machine's
# own include or library paths leaks into the Windows build.
set(CMAKE_SYSTEM_NAME Windows)

# The POSIX thread model: the test suites (GoogleTest among them) use
# std::thread and std::mutex, which the win32 model lacks. The module uses
# no thread library, and everything is linked statically.
set(CMAKE_C_COMPILER ${QUARVEL_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUARVEL_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QUARVEL_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QUARVEL_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs must run on a bare Windows (and under Wine) without the MinGW
# runtime DLLs: link them statically.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test programs run under Wine, in a prefix of the build tree's own.
get_filename_component(QUARVEL_WINE_RUN ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QUARVEL_WINE_RUN} ${CMAKE_BINARY_DIR}/wine/prefix)

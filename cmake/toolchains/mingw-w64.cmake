# Shared part of the MinGW-w64 cross toolchains. The including file sets
# QUARVEL_MINGW_TRIPLET (i686-w64-mingw32 or x86_64-w64-mingw32) and
# CMAKE_SYSTEM_PROCESSOR first. Compilers, resource compiler and the target
# root are Debian's g++-mingw-w64-* packages; nothing from the build machine's
# own include or library paths leaks into the Windows build.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${QUARVEL_MINGW_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${QUARVEL_MINGW_TRIPLET}-g++)
set(CMAKE_RC_COMPILER ${QUARVEL_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QUARVEL_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

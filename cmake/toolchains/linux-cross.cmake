# SPDX-License-Identifier: MIT
# Shared part of the Linux cross toolchains. The including file sets
# QUARVEL_CROSS_TRIPLET (aarch64-linux-gnu, s390x-linux-gnu) and
# CMAKE_SYSTEM_PROCESSOR first. Compilers and the target's C library are
# Debian's g++-<triplet> packages (the root /usr/<triplet>); programs built
# for the target run under qemu-user with that root, so CTest runs the same
# test programs as on the build machine. The target's own Firebird runs
# under the same emulator from a Debian root of its own (the qemu hosts of
# tools/firebird/hosts.conf, tests/foreign).
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${QUARVEL_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${QUARVEL_CROSS_TRIPLET}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${QUARVEL_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${CMAKE_SYSTEM_PROCESSOR} -L /usr/${QUARVEL_CROSS_TRIPLET})

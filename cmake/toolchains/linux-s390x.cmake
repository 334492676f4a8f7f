# SPDX-License-Identifier: MIT
# Linux on s390x, cross-built with Debian's g++-s390x-linux-gnu; the test
# programs run under qemu-user (a big-endian CPU), which needs no binfmt registration:
#   scripts/test.sh linux-s390x
set(QUARVEL_CROSS_TRIPLET s390x-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)

# SPDX-License-Identifier: MIT
# Linux on aarch64, cross-built with Debian's g++-aarch64-linux-gnu; the test
# programs run under qemu-user (64-bit Arm), which needs no binfmt registration:
#   scripts/test.sh linux-aarch64
set(QUARVEL_CROSS_TRIPLET aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)

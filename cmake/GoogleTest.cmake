# SPDX-License-Identifier: MIT
# GTest::gtest and GTest::gtest_main for the test suites, the same target
# names in every build. Natively they come from the installed GoogleTest
# (find_package). A cross build has no GoogleTest for its target, so it
# builds Debian's googletest source package (/usr/src/googletest, or
# QUARVEL_GOOGLETEST_SOURCE_DIR) as part of the tree; a later
# find_package(GTest) in the tests then takes these targets.
if(TARGET GTest::gtest_main)
  return()
endif()
if(NOT CMAKE_CROSSCOMPILING)
  find_package(GTest REQUIRED)
  return()
endif()

set(QUARVEL_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH
  "GoogleTest sources built into cross builds (Debian: googletest)")
if(NOT EXISTS ${QUARVEL_GOOGLETEST_SOURCE_DIR}/googletest/CMakeLists.txt)
  message(FATAL_ERROR "a cross build needs the GoogleTest sources in "
    "${QUARVEL_GOOGLETEST_SOURCE_DIR} (scripts/deps.sh build installs googletest)")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
# MinGW: GoogleTest uses Windows threads, not pthreads.
if(WIN32)
  set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
endif()
add_subdirectory(${QUARVEL_GOOGLETEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
add_library(GTest::gtest ALIAS gtest)
add_library(GTest::gtest_main ALIAS gtest_main)

# find_package(GTest) finds these instead of searching the target's root.
file(WRITE ${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/gtest-config.cmake
  "# GoogleTest built in this tree (cmake/GoogleTest.cmake).\nset(GTest_FOUND TRUE)\n")
file(WRITE ${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/gtest-config-version.cmake
  "set(PACKAGE_VERSION_COMPATIBLE TRUE)\nset(PACKAGE_VERSION_EXACT FALSE)\n")

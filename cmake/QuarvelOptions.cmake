# SPDX-License-Identifier: MIT
# Every option of the build, in one place. CMakePresets.json sets them for
# the trees CI builds; `cmake -LH` lists them with their help strings.
#
#   QUARVEL_WERROR     compiler warnings are errors
#   QUARVEL_SANITIZE   sanitizers for every target (address,undefined / thread)
#   QUARVEL_FUZZ       the libFuzzer target (Clang with address,undefined)
#   QUARVEL_UDR        the Firebird UDR module            ON / OFF / AUTO
#   QUARVEL_BENCH      the benchmarks (Google Benchmark)  ON / OFF / AUTO
#   QUARVEL_FIREBIRD_SERIES, QUARVEL_FIREBIRD_UDF_DIR, QUARVEL_FIREBIRD_UDR_DIR
#                      where `cmake --install` puts the copies the server
#                      loads, relative to the install prefix (Debian's
#                      folders of that Firebird series by default)
#
# AUTO builds a part where what it needs is found and says which way it
# went; ON fails the configure step when something is missing, so that a
# tree that must contain the part (the Debian package) never silently
# loses it; OFF never builds it.

option(QUARVEL_WERROR "Treat compiler warnings as errors" OFF)
set(QUARVEL_SANITIZE "" CACHE STRING
  "Sanitizers for every target, e.g. address,undefined or thread (empty: none)")
option(QUARVEL_FUZZ "Build the libFuzzer target quarvel_fuzz (Clang, QUARVEL_SANITIZE=address,undefined)" OFF)
set(QUARVEL_UDR AUTO CACHE STRING
  "Build the Firebird UDR module libquarvel_udr (ON, OFF or AUTO: where Firebird's and Boost's headers exist)")
set(QUARVEL_BENCH AUTO CACHE STRING
  "Build the benchmarks (ON, OFF or AUTO: where Google Benchmark exists)")
set_property(CACHE QUARVEL_UDR PROPERTY STRINGS ON OFF AUTO)
set_property(CACHE QUARVEL_BENCH PROPERTY STRINGS ON OFF AUTO)

foreach(tristate QUARVEL_UDR QUARVEL_BENCH)
  string(TOUPPER "${${tristate}}" value)
  if(NOT value MATCHES "^(ON|OFF|AUTO)$")
    message(FATAL_ERROR "${tristate} is '${${tristate}}'; want ON, OFF or AUTO")
  endif()
  set(${tristate} ${value})
endforeach()

# quarvel_part_enabled(OPTION WHAT FOUND REASON OUT)
#   Decides whether the part WHAT, governed by the ON/OFF/AUTO option OPTION,
#   is built: FOUND tells whether its requirements exist, REASON says what is
#   missing when they do not. Sets OUT in the caller to TRUE or FALSE; an ON
#   option whose requirements are missing stops the configure step.
function(quarvel_part_enabled option what found reason out)
  if(${option} STREQUAL "OFF")
    message(STATUS "${what}: off (${option}=OFF)")
    set(${out} FALSE PARENT_SCOPE)
  elseif(found)
    message(STATUS "${what}: built (${option}=${${option}})")
    set(${out} TRUE PARENT_SCOPE)
  elseif(${option} STREQUAL "ON")
    message(FATAL_ERROR "${what}: ${option}=ON, but ${reason}")
  else()
    message(STATUS "${what}: not built, ${reason} (${option}=AUTO)")
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# Debian's Firebird keeps its modules below the multiarch library folder,
# which GNUInstallDirs gives as CMAKE_INSTALL_LIBDIR for the prefix /usr,
# in a folder of its series: 3.0 on Debian 12, 4.0 on Debian 13 (the
# default follows the Debian release built on). Another prefix gets the
# same layout below its own lib folder.
include(GNUInstallDirs)
set(_series_default 3.0)
if(EXISTS /etc/os-release AND NOT CMAKE_CROSSCOMPILING)
  file(STRINGS /etc/os-release _os_release REGEX "^(ID|VERSION_ID)=")
  if("ID=debian" IN_LIST _os_release AND "VERSION_ID=\"13\"" IN_LIST _os_release)
    set(_series_default 4.0)
  endif()
endif()
set(QUARVEL_FIREBIRD_SERIES ${_series_default} CACHE STRING
  "Debian's Firebird series whose folders the modules are installed into (3.0: Debian 12, 4.0: Debian 13)")
set(QUARVEL_FIREBIRD_UDF_DIR "${CMAKE_INSTALL_LIBDIR}/firebird/${QUARVEL_FIREBIRD_SERIES}/UDF" CACHE STRING
  "Folder, relative to the install prefix, that receives the copy of quarvel.so the Firebird server loads as a legacy external function module (empty: no copy)")
set(QUARVEL_FIREBIRD_UDR_DIR "${CMAKE_INSTALL_LIBDIR}/firebird/${QUARVEL_FIREBIRD_SERIES}/plugins/udr" CACHE STRING
  "Folder, relative to the install prefix, that receives libquarvel_udr.so for Firebird's UDR plugin (empty: no copy)")
foreach(dir QUARVEL_FIREBIRD_UDF_DIR QUARVEL_FIREBIRD_UDR_DIR)
  if(IS_ABSOLUTE "${${dir}}")
    message(FATAL_ERROR "${dir}=${${dir}} is absolute; it must be relative to the install "
      "prefix, so that `cmake --install --prefix P` writes below P only")
  endif()
endforeach()

# Warning and sanitizer flags shared by every target of the project.
add_library(quarvel_warnings INTERFACE)
if(MSVC)
  target_compile_options(quarvel_warnings INTERFACE /W4 $<$<BOOL:${QUARVEL_WERROR}>:/WX>)
else()
  target_compile_options(quarvel_warnings INTERFACE -Wall -Wextra -Wpedantic
    $<$<BOOL:${QUARVEL_WERROR}>:-Werror>)
endif()

if(QUARVEL_SANITIZE)
  add_compile_options(-fsanitize=${QUARVEL_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${QUARVEL_SANITIZE})
endif()

# SPDX-License-Identifier: MIT
# How the generator library and the loadable module are built. The shipped
# module (src/CMakeLists.txt) and the benchmark's baseline module
# (bench/CMakeLists.txt) both come from quarvel_add_module, so they differ
# only in the generator library they link.

# Code that runs inside the host: no exceptions, no RTTI, nothing that needs
# the C++ runtime library, and (GCC) no STB_GNU_UNIQUE symbols, which would
# keep the module mapped after dlclose.
set(QUARVEL_EMBEDDED_FLAGS
  $<$<CXX_COMPILER_ID:GNU,Clang>:-fno-exceptions -fno-rtti -fno-threadsafe-statics>
  $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)

# Floating-point code whose results must be the same bits everywhere
# (random/distributions.cpp): no contraction of a multiply and an add into
# one fused operation (GCC contracts by default where the CPU has FMA, as
# aarch64 and s390x do; Clang within an expression), and on 32-bit x86 the
# SSE2 unit's binary64 arithmetic instead of the x87's extended registers.
set(QUARVEL_EXACT_FLOAT_FLAGS $<$<CXX_COMPILER_ID:GNU,Clang>:-ffp-contract=off>)
if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86|i[3-6]86|AMD64|x86_64)$"
    AND NOT MSVC)
  list(APPEND QUARVEL_EXACT_FLOAT_FLAGS -msse2 -mfpmath=sse)
endif()

# quarvel_add_random(TARGET SOURCES...)
#   The generator as a static library: position-independent so that a
#   loadable module can link it, every symbol hidden, include folder src/.
#   Sources named distributions.cpp get QUARVEL_EXACT_FLOAT_FLAGS.
function(quarvel_add_random target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES")
  add_library(${target} STATIC ${arg_SOURCES})
  foreach(source ${arg_SOURCES})
    if(source MATCHES "(^|/)distributions\\.cpp$")
      set_property(SOURCE ${source} APPEND PROPERTY COMPILE_OPTIONS ${QUARVEL_EXACT_FLOAT_FLAGS})
    endif()
  endforeach()
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  set_target_properties(${target} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${target} PRIVATE quarvel_warnings)
  target_compile_options(${target} PRIVATE ${QUARVEL_EMBEDDED_FLAGS})
  if(MSVC)
    set_target_properties(${target} PROPERTIES
      MSVC_RUNTIME_LIBRARY "MultiThreaded$<$<CONFIG:Debug>:Debug>")
  endif()
endfunction()

# quarvel_windows_version(TARGET DESCRIPTION)
#   On Windows, gives the DLL TARGET (file name TARGET.dll) a version
#   resource: the project's version, DESCRIPTION, and TARGET.dll as its
#   original file name. Nothing elsewhere.
function(quarvel_windows_version target description)
  if(NOT WIN32)
    return()
  endif()
  set(QUARVEL_RC_NAME ${target})
  set(QUARVEL_RC_DESCRIPTION "${description}")
  set(rc ${PROJECT_BINARY_DIR}/version/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()

# quarvel_add_module(TARGET [RANDOM LIBRARY] [OUTPUT_DIRECTORY DIR])
#   A loadable module TARGET.so / TARGET.dll (no "lib" prefix) with the
#   five exports, from src/legacy/ and the generator library LIBRARY
#   (default quarvel_random, the library the tests see; the benchmark links
#   a build of its own). OUTPUT_DIRECTORY is where the file lands (default
#   the top of the build tree).
function(quarvel_add_module target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "RANDOM;OUTPUT_DIRECTORY" "")
  set(legacy ${PROJECT_SOURCE_DIR}/src/legacy)
  set(random quarvel_random)
  if(arg_RANDOM)
    set(random ${arg_RANDOM})
  endif()

  add_library(${target} MODULE ${legacy}/exports.cpp)
  target_link_libraries(${target} PRIVATE ${random} quarvel_headers quarvel_warnings)
  target_compile_definitions(${target} PRIVATE QUARVEL_BUILDING_MODULE)
  target_compile_options(${target} PRIVATE ${QUARVEL_EMBEDDED_FLAGS})
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    # Link with the C driver: the module must not depend on libstdc++, and
    # a C link fails loudly if any code starts to need it.
    LINKER_LANGUAGE C)
  if(arg_OUTPUT_DIRECTORY)
    set_target_properties(${target} PROPERTIES
      LIBRARY_OUTPUT_DIRECTORY ${arg_OUTPUT_DIRECTORY}
      RUNTIME_OUTPUT_DIRECTORY ${arg_OUTPUT_DIRECTORY})
  endif()

  if(WIN32)
    # quarvel.def names the module and gives the five undecorated exports
    # their ordinals, for MinGW and MSVC alike. The runtime is linked in, so
    # the DLL imports nothing but KERNEL32 and the C runtime Windows ships.
    target_sources(${target} PRIVATE ${legacy}/quarvel.def)
    if(MINGW)
      target_link_options(${target} PRIVATE -static -static-libgcc -Wl,--kill-at)
    elseif(MSVC)
      set_target_properties(${target} PROPERTIES
        MSVC_RUNTIME_LIBRARY "MultiThreaded$<$<CONFIG:Debug>:Debug>")
    endif()
  elseif(APPLE)
    # Not a supported host platform; builds for local tests only.
  else()
    set(version_script ${legacy}/quarvel.map)
    target_link_options(${target} PRIVATE
      -Wl,--version-script=${version_script}
      -static-libgcc
      -Wl,--as-needed)
    set_target_properties(${target} PROPERTIES LINK_DEPENDS ${version_script})
    if(NOT QUARVEL_SANITIZE)
      # Every symbol must resolve inside the module or the C library.
      target_link_options(${target} PRIVATE -Wl,-z,defs)
    endif()
  endif()
endfunction()

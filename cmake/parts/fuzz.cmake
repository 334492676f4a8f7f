# The fuzz target for the module's exports. With QUARVEL_FUZZ=ON (Clang and
# QUARVEL_SANITIZE=address,undefined; scripts/hardening.sh fuzz sets this up)
# it is a libFuzzer binary, quarvel_fuzz, and the module of that tree is
# instrumented for coverage feedback. In every other build on a platform
# with dlopen it is linked with a small replay driver instead, and the
# committed corpus runs as the unit test fuzz_corpus.
option(QUARVEL_FUZZ "Build the libFuzzer target quarvel_fuzz (Clang, address sanitizer)" OFF)
if(NOT UNIX OR APPLE)
  return()
endif()

set(QUARVEL_FUZZ_DIR ${PROJECT_SOURCE_DIR}/fuzz)

if(QUARVEL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT QUARVEL_SANITIZE MATCHES "address")
    message(FATAL_ERROR "QUARVEL_FUZZ needs Clang and QUARVEL_SANITIZE=address,undefined")
  endif()
  add_executable(quarvel_fuzz ${QUARVEL_FUZZ_DIR}/quarvel_fuzz.cpp)
  target_compile_options(quarvel_fuzz PRIVATE -fsanitize=fuzzer)
  target_link_options(quarvel_fuzz PRIVATE -fsanitize=fuzzer)
  set(QUARVEL_FUZZ_TARGET quarvel_fuzz)
  # Coverage feedback from the module's own branches (the length rule, the
  # letter retries), not only from the harness.
  target_compile_options(quarvel PRIVATE -fsanitize=fuzzer-no-link)
  target_compile_options(quarvel_random PRIVATE -fsanitize=fuzzer-no-link)
elseif(BUILD_TESTING)
  add_executable(quarvel_fuzz_replay ${QUARVEL_FUZZ_DIR}/quarvel_fuzz.cpp
    ${QUARVEL_FUZZ_DIR}/replay_main.cpp)
  set(QUARVEL_FUZZ_TARGET quarvel_fuzz_replay)
  add_test(NAME fuzz_corpus COMMAND quarvel_fuzz_replay ${QUARVEL_FUZZ_DIR}/corpus)
  set_tests_properties(fuzz_corpus PROPERTIES TIMEOUT 120 LABELS unit)
else()
  return()
endif()

target_include_directories(${QUARVEL_FUZZ_TARGET} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(${QUARVEL_FUZZ_TARGET} PRIVATE quarvel_headers quarvel_warnings
  ${CMAKE_DL_LIBS})
target_compile_definitions(${QUARVEL_FUZZ_TARGET} PRIVATE
  QUARVEL_MODULE_PATH="$<TARGET_FILE:quarvel>")
add_dependencies(${QUARVEL_FUZZ_TARGET} quarvel)

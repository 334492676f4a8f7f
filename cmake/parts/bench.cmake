# The benchmarks (bench/): built by default where Google Benchmark is
# installed, never in sanitizer builds, whose timings mean nothing. Run them
# with bench/run.sh.
if(QUARVEL_SANITIZE OR NOT UNIX OR APPLE)
  return()
endif()
find_package(benchmark QUIET)
if(NOT benchmark_FOUND)
  message(STATUS "Google Benchmark not found: no benchmarks")
  return()
endif()
find_package(Threads REQUIRED)

set(QUARVEL_BENCH_DIR ${PROJECT_SOURCE_DIR}/bench)

# The module again, without run-time dispatch, to measure the path of a
# processor that has only the baseline instruction set.
get_target_property(quarvel_random_sources quarvel_random SOURCES)
list(TRANSFORM quarvel_random_sources PREPEND ${PROJECT_SOURCE_DIR}/src/)
add_library(quarvel_baseline MODULE
  ${PROJECT_SOURCE_DIR}/src/functions/functions.cpp ${quarvel_random_sources})
target_include_directories(quarvel_baseline PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(quarvel_baseline PRIVATE quarvel_headers quarvel_warnings)
target_compile_definitions(quarvel_baseline PRIVATE
  QUARVEL_BUILDING_MODULE QUARVEL_FILL_BASELINE_ONLY)
target_compile_options(quarvel_baseline PRIVATE -fno-exceptions -fno-rtti)
set_target_properties(quarvel_baseline PROPERTIES
  PREFIX ""
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON
  LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)

add_executable(quarvel_bench ${QUARVEL_BENCH_DIR}/quarvel_bench.cpp
  ${QUARVEL_BENCH_DIR}/reference.cpp)
target_include_directories(quarvel_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(quarvel_bench PRIVATE quarvel_random quarvel_headers
  benchmark::benchmark Threads::Threads ${CMAKE_DL_LIBS} quarvel_warnings)
target_compile_definitions(quarvel_bench PRIVATE
  QUARVEL_MODULE_PATH="$<TARGET_FILE:quarvel>"
  QUARVEL_BASELINE_MODULE_PATH="$<TARGET_FILE:quarvel_baseline>")
set_target_properties(quarvel_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
add_dependencies(quarvel_bench quarvel quarvel_baseline)

# A short run that checks the suite and the ratio script work; it measures
# nothing and asserts no speed.
if(BUILD_TESTING)
  add_test(NAME bench_smoke COMMAND bash ${QUARVEL_BENCH_DIR}/smoke.sh
    $<TARGET_FILE:quarvel_bench> ${PROJECT_BINARY_DIR}/bench)
  set_tests_properties(bench_smoke PROPERTIES TIMEOUT 120 LABELS bench)
endif()

# SPDX-License-Identifier: MIT
# The end of a cross build's test run when its emulator is
# cmake/scripts/wine-run.sh (the MinGW toolchains): the test
# emulator_server_stop runs after every other test and stops the wineserver
# of the build's prefix, so no Wine process outlives ctest. (The first test
# to start creates the prefix, under a lock; see wine-run.sh.)

# Every test of a directory and of the directories below it.
function(quarvel_tests_below dir out)
  get_property(tests DIRECTORY ${dir} PROPERTY TESTS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    quarvel_tests_below(${sub} sub_tests)
    list(APPEND tests ${sub_tests})
  endforeach()
  set(${out} ${tests} PARENT_SCOPE)
endfunction()

quarvel_tests_below(${PROJECT_SOURCE_DIR} quarvel_emulated_tests)
add_test(NAME emulator_server_stop COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} --stop)
# DEPENDS orders by name across directories: the stop comes last.
set_tests_properties(emulator_server_stop PROPERTIES
  DEPENDS "${quarvel_emulated_tests}" TIMEOUT 120 LABELS emulator)

# Windows. In a Windows build (native, or cross-built with a toolchain file
# from cmake/toolchains/) this adds the test host quarvel_host.exe, placed
# beside quarvel.dll so that LoadLibrary("quarvel") finds the module as a
# server would. In a Linux build it adds the test that cross-builds both
# Windows DLLs with MinGW-w64 and runs the host under Wine.
if(WIN32)
  add_executable(quarvel_host tests/windows/host.c)
  target_link_libraries(quarvel_host PRIVATE quarvel_warnings)
  set_target_properties(quarvel_host PROPERTIES
    C_STANDARD 11
    RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}
    MSVC_RUNTIME_LIBRARY "MultiThreaded$<$<CONFIG:Debug>:Debug>")
  if(MINGW)
    # The host must run on a bare Windows: no MinGW runtime DLLs.
    target_link_options(quarvel_host PRIVATE -static)
  endif()
  # The host finds the module at run time only; build it alongside.
  add_dependencies(quarvel_host quarvel)
  if(BUILD_TESTING)
    add_test(NAME windows_host COMMAND quarvel_host)
    set_tests_properties(windows_host PROPERTIES TIMEOUT 120 LABELS windows)
  endif()
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND BUILD_TESTING AND NOT QUARVEL_SANITIZE)
  # The first Wine start creates the prefix, and each target is a full
  # cross build: allow several minutes.
  add_test(NAME windows_dll
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/windows/run.sh
            ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/windows ${QUARVEL_WERROR})
  set_tests_properties(windows_dll PROPERTIES TIMEOUT 900 LABELS windows)
endif()

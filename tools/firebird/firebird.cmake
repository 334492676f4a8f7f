# SPDX-License-Identifier: MIT
# The Firebird hosts for CTest. hosts.conf describes them; this file finds
# which of them this machine has, registers each one's fixtures, and gives
# quarvel_firebird_test(), which registers a test on every host that has
# what the test needs.
#
#   quarvel_firebird_hosts()
#       Once (tests/firebird does it, or tests/foreign in a cross build).
#       For each host of hosts.conf that is for this build (a qemu host in
#       the Linux cross build for its CPU, a wine host in the MinGW one,
#       the others in a native one) and is
#       here, the fixtures, all with the host's prefix (none for the
#       system's host, "<host>_" for the others) and label:
#         firebird_host       the host described in its work folder (not
#                             the system's host)
#         firebird_root       the embedded engine's root, both modules
#                             copied in, a database with the legacy
#                             functions where the host runs them
#         firebird_server     the private server of the host's first mode,
#                             firebird_server_<mode> for its other modes,
#                             each stopped by its PID after the last test
#       A host that is missing is named at configure time and in a test
#       <host>_host_missing, skipped (77) outside CI and failed under
#       CI=true. Sets the global property QUARVEL_FB_HOSTS (the hosts here).
#
#   quarvel_firebird_test(NAME name [HOSTS host...] [NEEDS what...]
#                         [SERVER] [MODES mode...] [FIXTURES fixture...]
#                         [SETUP fixture...] [SHARED_FIXTURES fixture...]
#                         [STANDALONE] [LABELS label...]
#                         [TIMEOUT seconds] [ENVIRONMENT VAR=value...]
#                         COMMAND command [arg...])
#       Registers <prefix>name on each host of HOSTS (default: every host
#       here) that has every interface or server mode in NEEDS (legacy,
#       udr, super, superclassic, classic; "server" for any). The test
#       needs the host's firebird_root fixture (unless STANDALONE) and the
#       FIXTURES named (prefixed too) and the SHARED_FIXTURES (as named: one
#       for all hosts), and sets up SETUP (prefixed). With SERVER it
#       needs the host's server and takes that server's RESOURCE_LOCK: a
#       server keeps one generator per module, and no other test's draws
#       may fall between a test's own. MODES registers it once for each of
#       those modes that the host offers (default: the host's first one),
#       named <prefix>name_<mode> for every mode but the first and labelled
#       <host>-<mode> too. In COMMAND,
#       @WORK@ is the host's work folder, @HOST@ its name, @MODE@ the
#       server mode. Labels: firebird, the host, and LABELS.

# This folder and the program that drives every host (harness.py, run by
# Debian's python3 where it is installed), for every directory's tests:
# COMMAND ${QUARVEL_FB_HARNESS} server-start @WORK@ in a fixture.
set(QUARVEL_FB_TOOLS ${CMAKE_CURRENT_LIST_DIR} CACHE INTERNAL "tools/firebird")
find_program(QUARVEL_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(QUARVEL_PYTHON3 python3)
set(QUARVEL_FB_HARNESS ${QUARVEL_PYTHON3} ${QUARVEL_FB_TOOLS}/harness.py
  CACHE INTERNAL "tools/firebird/harness.py")

# HOST's value of KEY in hosts.conf (a ;-list where it holds several words).
function(quarvel_fb_host_value out host key)
  get_property(value GLOBAL PROPERTY QUARVEL_FB_${host}_${key})
  string(REPLACE " " ";" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# Test and fixture names of HOST begin with <out>; its work folder is
# <work>; the system's host has no prefix and works in the build tree.
function(quarvel_fb_host_names prefix_out work_out host)
  quarvel_fb_host_value(kind ${host} kind)
  if(kind STREQUAL "system")
    set(${prefix_out} "" PARENT_SCOPE)
    set(${work_out} ${CMAKE_BINARY_DIR} PARENT_SCOPE)
  else()
    set(${prefix_out} "${host}_" PARENT_SCOPE)
    set(${work_out} ${CMAKE_BINARY_DIR}/hosts/${host} PARENT_SCOPE)
  endif()
endfunction()

# The fixture name and lock of HOST's server in MODE ("" where MODE is the
# first), as <suffix_out>.
function(quarvel_fb_mode_suffix suffix_out host mode)
  quarvel_fb_host_value(servers ${host} servers)
  list(GET servers 0 first)
  if(mode STREQUAL first)
    set(${suffix_out} "" PARENT_SCOPE)
  else()
    set(${suffix_out} "_${mode}" PARENT_SCOPE)
  endif()
endfunction()

# Reads hosts.conf through harness.py, its one reader, which writes it as
# the global properties QUARVEL_FB_DESCRIBED and QUARVEL_FB_<host>_<key>.
function(_quarvel_fb_read_hosts)
  set(include ${CMAKE_BINARY_DIR}/firebird-hosts.cmake)
  execute_process(COMMAND ${QUARVEL_FB_HARNESS} cmake ${include}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "tools/firebird/harness.py cannot read hosts.conf: ${output}")
  endif()
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${QUARVEL_FB_TOOLS}/hosts.conf ${QUARVEL_FB_TOOLS}/harness.py)
  include(${include})
endfunction()

# Is HOST one for this build? A qemu host runs only in the Linux cross build
# for its CPU, a wine host only in the MinGW cross build for its CPU, every
# other kind only in a native build.
function(_quarvel_fb_host_applies out host)
  quarvel_fb_host_value(kind ${host} kind)
  quarvel_fb_host_value(cpu ${host} cpu)
  set(applies OFF)
  set(system "")
  if(kind STREQUAL "qemu")
    set(system Linux)
  elseif(kind STREQUAL "wine")
    set(system Windows)
  endif()
  if(system)
    if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_NAME STREQUAL system
        AND CMAKE_SYSTEM_PROCESSOR STREQUAL "${cpu}")
      set(applies ON)
    endif()
  elseif(NOT CMAKE_CROSSCOMPILING)
    set(applies ON)
  endif()
  set(${out} ${applies} PARENT_SCOPE)
endfunction()

# quarvel_firebird_cross_root(HOST_OUT ROOTFS_OUT)
#   In a Linux cross build, the qemu host of hosts.conf for the target CPU
#   and its Debian root (BUILD/hosts/HOST-rootfs), made now if it is
#   missing (harness.py rootfs): the UDR module compiles against its
#   Firebird headers before any test runs. ROOTFS_OUT is "" where there is
#   no such host or the root cannot be made, and the global property
#   QUARVEL_FB_CROSS_ROOT_ERROR says why. One attempt per configure run.
function(quarvel_firebird_cross_root host_out rootfs_out)
  get_property(tried GLOBAL PROPERTY QUARVEL_FB_CROSS_ROOT_TRIED)
  if(NOT tried)
    set_property(GLOBAL PROPERTY QUARVEL_FB_CROSS_ROOT_TRIED TRUE)
    _quarvel_fb_read_hosts()
    get_property(described GLOBAL PROPERTY QUARVEL_FB_DESCRIBED)
    set(host "")
    foreach(candidate IN LISTS described)
      quarvel_fb_host_value(kind ${candidate} kind)
      _quarvel_fb_host_applies(applies ${candidate})
      if(kind STREQUAL "qemu" AND applies)
        set(host ${candidate})
      endif()
    endforeach()
    set(rootfs "")
    set(error "")
    if(host STREQUAL "")
      set(error "tools/firebird/hosts.conf has no qemu host for ${CMAKE_SYSTEM_PROCESSOR}")
    else()
      set(rootfs ${CMAKE_BINARY_DIR}/hosts/${host}-rootfs)
      if(NOT EXISTS ${rootfs}/.complete)
        message(STATUS "Firebird host ${host}: making its Debian root ${rootfs}")
      endif()
      execute_process(
        COMMAND ${QUARVEL_FB_HARNESS} rootfs ${CMAKE_BINARY_DIR}/hosts/${host} ${host}
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output TIMEOUT 900)
      if(NOT result EQUAL 0)
        string(STRIP "${output}" output)
        set(error "the Debian root ${rootfs} of ${host} could not be made (${result}): ${output}")
        set(rootfs "")
      endif()
    endif()
    set_property(GLOBAL PROPERTY QUARVEL_FB_CROSS_HOST "${host}")
    set_property(GLOBAL PROPERTY QUARVEL_FB_CROSS_ROOTFS "${rootfs}")
    set_property(GLOBAL PROPERTY QUARVEL_FB_CROSS_ROOT_ERROR "${error}")
  endif()
  get_property(host GLOBAL PROPERTY QUARVEL_FB_CROSS_HOST)
  get_property(rootfs GLOBAL PROPERTY QUARVEL_FB_CROSS_ROOTFS)
  set(${host_out} "${host}" PARENT_SCOPE)
  set(${rootfs_out} "${rootfs}" PARENT_SCOPE)
endfunction()

# Sets <missing_out> to why HOST cannot run here ("" when it can) and, for
# a tree, <archive_out> to its .tar.xz (the cache variable of its
# archive_env, defaulting to that environment variable or its archive
# beside the source tree).
function(_quarvel_fb_find_host missing_out archive_out host)
  quarvel_fb_host_value(kind ${host} kind)
  set(missing "")
  set(archive "")
  if(kind STREQUAL "system")
    quarvel_fb_host_value(isql ${host} isql)
    quarvel_fb_host_value(server ${host} server.super)
    list(GET server 0 server)
    find_program(QUARVEL_FB_${host}_ISQL ${isql})
    if(NOT QUARVEL_FB_${host}_ISQL OR NOT EXISTS "${server}" OR NOT QUARVEL_PYTHON3)
      set(missing "${isql}, ${server} or python3 is missing: run scripts/deps.sh build firebird")
    endif()
  elseif(kind STREQUAL "chroot")
    find_program(QUARVEL_MMDEBSTRAP mmdebstrap)
    find_program(QUARVEL_UNSHARE unshare)
    find_program(QUARVEL_CHROOT chroot)
    if(NOT QUARVEL_MMDEBSTRAP OR NOT QUARVEL_UNSHARE OR NOT QUARVEL_CHROOT)
      set(missing "mmdebstrap, unshare or chroot is missing (Debian packages mmdebstrap, util-linux, coreutils)")
    endif()
  elseif(kind STREQUAL "qemu")
    quarvel_fb_host_value(cpu ${host} cpu)
    find_program(QUARVEL_QEMU_${cpu} qemu-${cpu})
    quarvel_firebird_cross_root(cross_host rootfs)
    if(NOT QUARVEL_QEMU_${cpu})
      set(missing "qemu-${cpu} is missing (run scripts/deps.sh cross)")
    elseif(NOT rootfs)
      get_property(missing GLOBAL PROPERTY QUARVEL_FB_CROSS_ROOT_ERROR)
    endif()
  elseif(kind STREQUAL "tree" OR kind STREQUAL "wine")
    quarvel_fb_host_value(var ${host} archive_env)
    quarvel_fb_host_value(default ${host} archive)
    set(default ${PROJECT_SOURCE_DIR}/../${default})
    if(DEFINED ENV{${var}})
      set(default $ENV{${var}})
    endif()
    set(${var} ${default} CACHE FILEPATH "Firebird tree (.tar.xz) of the ${host} host")
    get_filename_component(archive "${${var}}" ABSOLUTE)
    if(NOT EXISTS "${archive}")
      set(missing "no Firebird tree at ${archive} (set ${var})")
    elseif(kind STREQUAL "wine" AND NOT QUARVEL_WINE_RUN)
      set(missing "the build runs no Windows programs under Wine (cmake/toolchains/mingw-w64.cmake)")
    endif()
  else()
    set(missing "unknown kind '${kind}' in hosts.conf")
  endif()
  set(${missing_out} "${missing}" PARENT_SCOPE)
  set(${archive_out} "${archive}" PARENT_SCOPE)
endfunction()

# The fixtures of one host that is here (see quarvel_firebird_hosts).
function(_quarvel_fb_host_fixtures host archive udr_module)
  quarvel_fb_host_names(p work ${host})
  set(labels "firebird;${host}")
  set(root_requires "")
  if(NOT p STREQUAL "")
    add_test(NAME ${p}firebird_host_setup
      COMMAND ${QUARVEL_FB_HARNESS} host ${work} ${QUARVEL_GENERATED_DIR} ${host} ${archive})
    set_tests_properties(${p}firebird_host_setup PROPERTIES
      FIXTURES_SETUP ${p}firebird_host TIMEOUT 600 LABELS "${labels}")
    quarvel_fb_host_value(kind ${host} kind)
    if(kind STREQUAL "wine")
      # The build's one Wine prefix, that of its other Windows programs.
      set_tests_properties(${p}firebird_host_setup PROPERTIES
        ENVIRONMENT "QUARVEL_FB_WINEPREFIX=${CMAKE_BINARY_DIR}/wine/prefix")
    endif()
    set(root_requires FIXTURES_REQUIRED ${p}firebird_host)
  endif()
  add_test(NAME ${p}firebird_root_setup
    COMMAND ${QUARVEL_FB_HARNESS} embedded ${work} $<TARGET_FILE:quarvel> ${udr_module})
  set_tests_properties(${p}firebird_root_setup PROPERTIES
    FIXTURES_SETUP ${p}firebird_root ${root_requires} TIMEOUT 120 LABELS "${labels}")
  quarvel_fb_host_value(servers ${host} servers)
  foreach(mode IN LISTS servers)
    quarvel_fb_mode_suffix(s ${host} ${mode})
    add_test(NAME ${p}firebird_server${s}_start
      COMMAND ${QUARVEL_FB_HARNESS} server-start ${work} ${mode})
    set_tests_properties(${p}firebird_server${s}_start PROPERTIES
      FIXTURES_SETUP ${p}firebird_server${s} FIXTURES_REQUIRED ${p}firebird_root
      TIMEOUT 120 LABELS "${labels}")
    if(QUARVEL_FAR_FROM_UTC)
      # The server's local time is far from UTC, as the embedded engine's
      # is in the clock tests: the module must read UTC either way.
      set_tests_properties(${p}firebird_server${s}_start PROPERTIES ENVIRONMENT "${QUARVEL_FAR_FROM_UTC}")
    endif()
    add_test(NAME ${p}firebird_server${s}_stop
      COMMAND ${QUARVEL_FB_HARNESS} server-stop ${work} ${mode})
    set_tests_properties(${p}firebird_server${s}_stop PROPERTIES
      FIXTURES_CLEANUP ${p}firebird_server${s} TIMEOUT 60 LABELS "${labels}")
  endforeach()
endfunction()

function(quarvel_firebird_hosts)
  _quarvel_fb_read_hosts()
  get_property(described GLOBAL PROPERTY QUARVEL_FB_DESCRIBED)
  set(udr_module "")
  if(TARGET quarvel_udr)
    set(udr_module $<TARGET_FILE:quarvel_udr>)
  endif()
  set(hosts "")
  foreach(host IN LISTS described)
    _quarvel_fb_host_applies(applies ${host})
    if(NOT applies)
      continue()
    endif()
    _quarvel_fb_find_host(missing archive ${host})
    quarvel_fb_host_value(kind ${host} kind)
    if(missing STREQUAL "")
      list(APPEND hosts ${host})
      _quarvel_fb_host_fixtures(${host} "${archive}" "${udr_module}")
    elseif(kind STREQUAL "system")
      # Never skipped: without the system's Firebird the tests fail and say why.
      add_test(NAME firebird_installed COMMAND sh -c "echo '${missing}' >&2; exit 1")
      set_tests_properties(firebird_installed PROPERTIES TIMEOUT 10 LABELS "firebird;${host}")
    else()
      message(STATUS "Firebird host ${host} left out: ${missing}")
      add_test(NAME ${host}_host_missing COMMAND sh -c
        "echo 'Firebird host ${host} left out: ${missing}'; [ \"$CI\" = true ] && exit 1; exit 77")
      set_tests_properties(${host}_host_missing PROPERTIES
        TIMEOUT 10 SKIP_RETURN_CODE 77 LABELS "firebird;${host}")
    endif()
  endforeach()
  message(STATUS "Firebird hosts: ${hosts}")
  set_property(GLOBAL PROPERTY QUARVEL_FB_HOSTS ${hosts})
endfunction()

# Does HOST have each of NEEDS (see quarvel_firebird_test)?
function(_quarvel_fb_host_has out host)
  quarvel_fb_host_value(interfaces ${host} interfaces)
  quarvel_fb_host_value(servers ${host} servers)
  set(has ${interfaces} ${servers})
  if(servers)
    list(APPEND has server)
  endif()
  foreach(need IN LISTS ARGN)
    if(NOT need IN_LIST has)
      set(${out} OFF PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} ON PARENT_SCOPE)
endfunction()

function(quarvel_firebird_test)
  cmake_parse_arguments(PARSE_ARGV 0 T "SERVER;STANDALONE" "NAME;TIMEOUT"
    "HOSTS;NEEDS;MODES;FIXTURES;SETUP;SHARED_FIXTURES;LABELS;ENVIRONMENT;COMMAND")
  if(NOT T_NAME OR NOT T_COMMAND OR T_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "quarvel_firebird_test: NAME and COMMAND, and nothing else unnamed: ${ARGN}")
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  get_property(here GLOBAL PROPERTY QUARVEL_FB_HOSTS)
  if(NOT T_HOSTS)
    set(T_HOSTS ${here})
  endif()
  foreach(host IN LISTS T_HOSTS)
    _quarvel_fb_host_has(has ${host} ${T_NEEDS})
    if(NOT host IN_LIST here OR NOT has)
      continue()
    endif()
    quarvel_fb_host_names(p work ${host})
    quarvel_fb_host_value(servers ${host} servers)
    if(NOT servers AND (T_SERVER OR T_MODES))
      continue()
    endif()
    set(modes ${T_MODES})
    if(NOT modes AND servers)
      list(GET servers 0 modes)
    elseif(NOT modes)
      # A host without servers: the test once, on its embedded engine.
      set(modes embedded)
      set(servers embedded)
    endif()
    foreach(mode IN LISTS modes)
      if(NOT mode IN_LIST servers)
        continue()
      endif()
      set(name ${p}${T_NAME})
      set(s "")
      if(T_MODES)
        quarvel_fb_mode_suffix(s ${host} ${mode})
        set(name ${name}${s})
      endif()
      set(command "")
      foreach(arg IN LISTS T_COMMAND)
        string(REPLACE "@WORK@" "${work}" arg "${arg}")
        string(REPLACE "@HOST@" "${host}" arg "${arg}")
        string(REPLACE "@MODE@" "${mode}" arg "${arg}")
        list(APPEND command "${arg}")
      endforeach()
      set(required "")
      if(NOT T_STANDALONE)
        list(APPEND required ${p}firebird_root)
      endif()
      foreach(f IN LISTS T_FIXTURES)
        list(APPEND required ${p}${f})
      endforeach()
      list(APPEND required ${T_SHARED_FIXTURES})
      # The interfaces a test needs name it too: legacy, udr.
      set(labels firebird ${host} ${T_LABELS})
      foreach(need IN LISTS T_NEEDS)
        if(need STREQUAL "legacy" OR need STREQUAL "udr")
          list(APPEND labels ${need})
        endif()
      endforeach()
      if(NOT s STREQUAL "")
        # The host's other server modes have a label each: fb3-classic, ...
        list(APPEND labels ${host}-${mode})
      endif()
      add_test(NAME ${name} COMMAND ${command})
      set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${labels}")
      if(T_SERVER)
        list(APPEND required ${p}firebird_server${s})
        set_tests_properties(${name} PROPERTIES RESOURCE_LOCK ${p}quarvel_server_module${s})
      endif()
      if(required)
        set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${required}")
      endif()
      if(T_SETUP)
        list(TRANSFORM T_SETUP PREPEND "${p}" OUTPUT_VARIABLE setup)
        set_tests_properties(${name} PROPERTIES FIXTURES_SETUP "${setup}")
      endif()
      if(T_ENVIRONMENT)
        set_tests_properties(${name} PROPERTIES ENVIRONMENT "${T_ENVIRONMENT}")
      endif()
    endforeach()
  endforeach()
endfunction()

# The target CPU's own Firebird 3.0 in a Linux cross build: a Debian 12
# root for that CPU (scripts/firebird-foreign-root.sh), made at configure
# time once per build tree and kept once complete. The UDR module compiles
# against its Firebird headers (src/udr), and tests/foreign runs its engine
# under qemu-user.
#
#   QUARVEL_FB_FOREIGN_ROOT   where the root is (cache; default
#                             BUILD/hosts/fb3-<processor>-rootfs)
#
# quarvel_firebird_foreign_root(OUT)
#   Sets OUT to the root, made now if it is missing, or to "" where this is
#   no Linux cross build for a CPU that the toolchain names a Debian
#   architecture for (QUARVEL_CROSS_DEBIAN_ARCH) or where the root cannot
#   be made; then QUARVEL_FB_FOREIGN_ROOT_ERROR (a global property) says
#   why. One attempt per configure run, however many callers ask.

function(quarvel_firebird_foreign_root out)
  get_property(tried GLOBAL PROPERTY QUARVEL_FB_FOREIGN_ROOT_TRIED)
  if(tried)
    get_property(root GLOBAL PROPERTY QUARVEL_FB_FOREIGN_ROOT_MADE)
    set(${out} "${root}" PARENT_SCOPE)
    return()
  endif()
  set_property(GLOBAL PROPERTY QUARVEL_FB_FOREIGN_ROOT_TRIED TRUE)
  set_property(GLOBAL PROPERTY QUARVEL_FB_FOREIGN_ROOT_MADE "")
  set(${out} "" PARENT_SCOPE)

  if(NOT (CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_NAME STREQUAL "Linux"
      AND QUARVEL_CROSS_DEBIAN_ARCH))
    set_property(GLOBAL PROPERTY QUARVEL_FB_FOREIGN_ROOT_ERROR
      "this is no Linux cross build whose toolchain names a Debian architecture")
    return()
  endif()
  set(QUARVEL_FB_FOREIGN_ROOT ${CMAKE_BINARY_DIR}/hosts/fb3-${CMAKE_SYSTEM_PROCESSOR}-rootfs
    CACHE PATH "Debian 12 root with the ${QUARVEL_CROSS_DEBIAN_ARCH} Firebird 3.0 (made if missing)")
  set(root ${QUARVEL_FB_FOREIGN_ROOT})
  if(NOT EXISTS ${root}/.complete)
    message(STATUS "Firebird for ${QUARVEL_CROSS_DEBIAN_ARCH}: making ${root}")
  endif()
  execute_process(
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/firebird-foreign-root.sh
            ${root} ${QUARVEL_CROSS_DEBIAN_ARCH}
    RESULT_VARIABLE result
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output
    TIMEOUT 900)
  if(NOT result EQUAL 0)
    string(STRIP "${output}" output)
    set_property(GLOBAL PROPERTY QUARVEL_FB_FOREIGN_ROOT_ERROR
      "the Debian ${QUARVEL_CROSS_DEBIAN_ARCH} root ${root} could not be made (${result}): ${output}")
    return()
  endif()
  set_property(GLOBAL PROPERTY QUARVEL_FB_FOREIGN_ROOT_MADE ${root})
  set(${out} ${root} PARENT_SCOPE)
endfunction()

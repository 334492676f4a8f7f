# The Firebird hosts that the engine tests run on, one CTest label each:
#
#   fb3  the system's Firebird 3.0 (isql-fb, /usr/sbin/firebird): the tests'
#        names carry no prefix and they work in the build tree itself
#   fb4  Debian 13's Firebird 4.0 in a private Debian root (mmdebstrap,
#        chroot: needs root), made once per build tree
#   fb5  the relocatable tree QUARVEL_FIREBIRD5_TREE (a .tar.xz)
#   fb6  the relocatable tree QUARVEL_FIREBIRD6_TREE: UDR tests only, for
#        the legacy external functions do not work there
#
# Every host but fb3 works in ${CMAKE_BINARY_DIR}/hosts/<host>, and its
# tests, fixtures and server lock are named with the prefix "<host>_". The
# same scripts run on every host: tests/firebird/fixture.sh describes the
# host in the work folder (fb.sh says how), and every test names that
# folder where it named the build tree.

# Sets, in the caller's scope, for HOST: fb_prefix (of test and fixture
# names), fb_work (its work folder), fb_labels (LABELS of its tests, with
# EXTRA, a ;-list, added), fb_lock (the RESOURCE_LOCK of its server) and
# fb_legacy (ON where legacy external functions run).
macro(quarvel_fb_host host extra)
  if("${host}" STREQUAL "fb3")
    set(fb_prefix "")
    set(fb_work ${CMAKE_BINARY_DIR})
  else()
    set(fb_prefix "${host}_")
    set(fb_work ${CMAKE_BINARY_DIR}/hosts/${host})
  endif()
  set(fb_labels firebird ${host} ${extra})
  set(fb_lock ${fb_prefix}quarvel_server_module)
  if("${host}" STREQUAL "fb6")
    set(fb_legacy OFF)
  else()
    set(fb_legacy ON)
  endif()
endmacro()

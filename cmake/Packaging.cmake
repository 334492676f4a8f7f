# SPDX-License-Identifier: MIT
# Installation, the CMake package and pkg-config file for consumers, and the
# Debian package.
#
#   cmake --install BUILD [--prefix P]
#
# writes below P only: the public header include/quarvel.h, the module in
# lib/quarvel/ (quarvel::module of the CMake package, `module` of
# quarvel.pc), its copies in the Firebird folders QUARVEL_FIREBIRD_UDF_DIR
# and QUARVEL_FIREBIRD_UDR_DIR (relative to P; with the Debian package's
# prefix /usr they are Debian's own Firebird folders), the SQL scripts
# and the documents in share/quarvel/. The generator library and its
# headers are internal and never installed. `cpack --config
# BUILD/CPackConfig.cmake` builds quarvel_<version>~deb<release>_<arch>.deb
# from the same rules with the prefix /usr.
#
# A sanitizer build links its runtime into every target, so nothing of it is
# fit to install.
if(QUARVEL_SANITIZE)
  return()
endif()

include(CMakePackageConfigHelpers)

set(QUARVEL_INSTALL_MODULE_DIR ${CMAKE_INSTALL_LIBDIR}/quarvel)
set(QUARVEL_INSTALL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/quarvel)
set(QUARVEL_INSTALL_DATA_DIR ${CMAKE_INSTALL_DATADIR}/quarvel)
set(QUARVEL_MODULE_FILE
  ${QUARVEL_INSTALL_MODULE_DIR}/quarvel${CMAKE_SHARED_MODULE_SUFFIX})
# Modules are mapped, never executed: mode 644, like the server's own.
set(QUARVEL_MODULE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# Consumers see the public header as quarvel::quarvel and the module as
# quarvel::module (its location is the file to dlopen).
set_target_properties(quarvel_headers PROPERTIES EXPORT_NAME quarvel)
set_target_properties(quarvel PROPERTIES EXPORT_NAME module)
install(TARGETS quarvel_headers quarvel EXPORT quarvelTargets
  LIBRARY DESTINATION ${QUARVEL_INSTALL_MODULE_DIR} PERMISSIONS ${QUARVEL_MODULE_PERMISSIONS}
  RUNTIME DESTINATION ${QUARVEL_INSTALL_MODULE_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/quarvel.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# The copies the server loads. The engine refuses symbolic links, so these
# are files of their own.
if(QUARVEL_FIREBIRD_UDF_DIR)
  install(FILES $<TARGET_FILE:quarvel> DESTINATION ${QUARVEL_FIREBIRD_UDF_DIR}
    PERMISSIONS ${QUARVEL_MODULE_PERMISSIONS})
endif()
if(TARGET quarvel_udr AND QUARVEL_FIREBIRD_UDR_DIR)
  install(TARGETS quarvel_udr LIBRARY DESTINATION ${QUARVEL_FIREBIRD_UDR_DIR}
    PERMISSIONS ${QUARVEL_MODULE_PERMISSIONS})
endif()

# The SQL scripts as they are when installing, whichever the tree holds, and
# the documents.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/sql/ DESTINATION ${QUARVEL_INSTALL_DATA_DIR}
  FILES_MATCHING PATTERN "*.sql")
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/CHANGELOG.md
  ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${QUARVEL_INSTALL_DATA_DIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${QUARVEL_INSTALL_DATA_DIR}/docs
  FILES_MATCHING PATTERN "*.md" PATTERN "*.png")

# The CMake package, relocatable: every path is found from the config file's
# own place, so a staged or moved installation still works.
install(EXPORT quarvelTargets NAMESPACE quarvel:: DESTINATION ${QUARVEL_INSTALL_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/quarvelConfig.cmake.in
  ${PROJECT_BINARY_DIR}/packaging/quarvelConfig.cmake
  INSTALL_DESTINATION ${QUARVEL_INSTALL_CMAKE_DIR}
  PATH_VARS QUARVEL_MODULE_FILE)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/packaging/quarvelConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/packaging/quarvelConfig.cmake
  ${PROJECT_BINARY_DIR}/packaging/quarvelConfigVersion.cmake
  DESTINATION ${QUARVEL_INSTALL_CMAKE_DIR})

# quarvel.pc is written when installing, so that it names the prefix given
# to `cmake --install --prefix` rather than the one configured.
set(QUARVEL_PC_FILE ${PROJECT_BINARY_DIR}/packaging/quarvel.pc)
install(CODE "
  set(QUARVEL_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(QUARVEL_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(QUARVEL_PC_MODULE \"${QUARVEL_MODULE_FILE}\")
  set(QUARVEL_PC_VERSION \"${PROJECT_VERSION}\")
  configure_file(\"${PROJECT_SOURCE_DIR}/cmake/quarvel.pc.in\" \"${QUARVEL_PC_FILE}\" @ONLY)
")
install(FILES ${QUARVEL_PC_FILE} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The Debian package is for native Linux builds; a cross build only installs.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux" OR CMAKE_CROSSCOMPILING)
  return()
endif()

# One package with everything above, installed to /usr, for one Debian
# release: its modules in the folders of that release's Firebird
# (QUARVEL_FIREBIRD_SERIES: 3.0 on Debian 12, 4.0 on Debian 13), the
# release in its version (0.1.0~deb12, 0.1.0~deb13) and file name. It
# depends on that Firebird's server core, so the package of one release
# does not install on the other, where the server would never find its
# modules; it changes none of the server's configuration (the
# administrator enables the UDF folder).
set(_debian_release_of_3.0 12)
set(_debian_release_of_4.0 13)
set(QUARVEL_DEBIAN_RELEASE "${_debian_release_of_${QUARVEL_FIREBIRD_SERIES}}")
if(NOT QUARVEL_DEBIAN_RELEASE)
  message(STATUS "Debian package: none, for no Debian release packages Firebird ${QUARVEL_FIREBIRD_SERIES}")
  return()
endif()
foreach(dir QUARVEL_FIREBIRD_UDF_DIR QUARVEL_FIREBIRD_UDR_DIR)
  if(${dir} AND NOT ${dir} MATCHES "/firebird/${QUARVEL_FIREBIRD_SERIES}/")
    message(STATUS "Debian package: none, for ${dir}=${${dir}} is not a folder of "
      "Debian ${QUARVEL_DEBIAN_RELEASE}'s Firebird ${QUARVEL_FIREBIRD_SERIES}")
    return()
  endif()
endforeach()
# The licence in Debian's machine-readable copyright format, made from
# LICENSE at configure time (each line of it indented by one blank, an
# empty one written " ."), where Debian's policy wants it:
# /usr/share/doc/quarvel/copyright.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE QUARVEL_LICENSE_TEXT)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" _ "${QUARVEL_LICENSE_TEXT}")
set(QUARVEL_LICENSE_HOLDER "${CMAKE_MATCH_1}")
string(REGEX REPLACE "\n+$" "" _license "${QUARVEL_LICENSE_TEXT}")
string(REGEX REPLACE "\n\n" "\n.\n" _license "${_license}")
string(REPLACE "\n" "\n " QUARVEL_LICENSE_INDENTED " ${_license}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/copyright.in ${PROJECT_BINARY_DIR}/packaging/copyright @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(QUARVEL_PACKAGE_CONTACT "quarvel maintainers <maintainers@quarvel.invalid>" CACHE STRING
  "Maintainer field of the Debian package")
set(_firebird firebird${QUARVEL_FIREBIRD_SERIES})
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quarvel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION}~deb${QUARVEL_DEBIAN_RELEASE})
set(CPACK_PACKAGE_CONTACT ${QUARVEL_PACKAGE_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
set(CPACK_PACKAGE_DESCRIPTION
  "Random numbers and strings over one reproducible 32-bit generator for
Debian ${QUARVEL_DEBIAN_RELEASE}'s Firebird ${QUARVEL_FIREBIRD_SERIES}: a legacy external function module with five
functions (GetRandom, SetRandSeed, InitRandom, RandomStr, RandomStrE), and
a UDR module with the same five and the routines the legacy interface
cannot offer (values keyed by a seed and an index, rows in bulk, seeded
rows), with the SQL scripts that declare, convert and drop them, and the
header, CMake package and pkg-config file for programs that load the
legacy module.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION database)
# The libraries the modules need are found from them and added to this.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS ${_firebird}-server-core)
set(CPACK_DEBIAN_PACKAGE_ENHANCES ${_firebird}-server-core)
# isql-fb runs the SQL scripts.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS ${_firebird}-utils)
if(QUARVEL_FIREBIRD_SERIES VERSION_GREATER_EQUAL 4.0)
  # Firebird 4.0 calls no legacy external function without libib_util.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS libib-util)
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

if(NOT BUILD_TESTING)
  return()
endif()
# The package of a Debian release (QUARVEL_PACKAGE_ROOT: its code name,
# bookworm for Debian 12, the `deb` preset, or trixie for Debian 13, the
# `deb13` preset), built and checked inside a private root of that release
# made with mmdebstrap: the whole package tree and its check run there
# (scripts/check-deb-root.sh), so this tree only starts them. dpkg -i in
# that root leaves this machine's own Firebird folders alone.
set(QUARVEL_PACKAGE_ROOT "" CACHE STRING
  "Debian release (code name) whose package the test deb_package or deb13_package builds and checks in a private root of that release; empty: none")
if(QUARVEL_PACKAGE_ROOT)
  set(_deb_root_labels_bookworm deb)
  set(_deb_root_labels_trixie deb13)
  set(_label "${_deb_root_labels_${QUARVEL_PACKAGE_ROOT}}")
  if(NOT _label)
    message(FATAL_ERROR "QUARVEL_PACKAGE_ROOT=${QUARVEL_PACKAGE_ROOT}: the packages are for bookworm (Debian 12) and trixie (Debian 13)")
  endif()
  add_test(NAME ${_label}_package
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check-deb-root.sh ${QUARVEL_PACKAGE_ROOT}
      ${PROJECT_BINARY_DIR}/${QUARVEL_PACKAGE_ROOT})
  set_tests_properties(${_label}_package PROPERTIES TIMEOUT 2400 LABELS ${_label}
    SKIP_RETURN_CODE 77)
endif()

# Installation, the CMake package and pkg-config file for consumers, and the
# Debian package.
#
#   cmake --install BUILD [--prefix DIR]
#
# puts the header, the modules, the in-process generator library and the SQL
# scripts under the prefix, and copies the modules into the Firebird folders
# named by QUARVEL_FIREBIRD_UDF_DIR and QUARVEL_FIREBIRD_UDR_DIR (absolute,
# or relative to the prefix; empty skips the copy). `cpack --config
# BUILD/CPackConfig.cmake` builds quarvel_<version>_<arch>.deb from the same
# rules with the prefix /usr.
#
# A sanitizer build links its runtime into every target, so nothing of it is
# fit to install.
if(QUARVEL_SANITIZE)
  return()
endif()

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Debian's Firebird 3.0 keeps its modules under /usr/lib/<multiarch>. Other
# systems have no such default: the folders are given or left out.
set(QUARVEL_LINUX OFF)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(QUARVEL_LINUX ON)
endif()
set(QUARVEL_FIREBIRD_UDF_DEFAULT "")
set(QUARVEL_FIREBIRD_UDR_DEFAULT "")
if(QUARVEL_LINUX)
  set(QUARVEL_MULTIARCH x86_64-linux-gnu)
  if(CMAKE_LIBRARY_ARCHITECTURE)
    set(QUARVEL_MULTIARCH ${CMAKE_LIBRARY_ARCHITECTURE})
  endif()
  set(QUARVEL_FIREBIRD_UDF_DEFAULT /usr/lib/${QUARVEL_MULTIARCH}/firebird/3.0/UDF)
  set(QUARVEL_FIREBIRD_UDR_DEFAULT /usr/lib/${QUARVEL_MULTIARCH}/firebird/3.0/plugins/udr)
endif()
set(QUARVEL_FIREBIRD_UDF_DIR "${QUARVEL_FIREBIRD_UDF_DEFAULT}" CACHE STRING
  "Folder the Firebird server loads legacy external function modules from (empty: do not install there)")
set(QUARVEL_FIREBIRD_UDR_DIR "${QUARVEL_FIREBIRD_UDR_DEFAULT}" CACHE STRING
  "Folder the Firebird UDR plugin loads its modules from (empty: do not install there)")

set(QUARVEL_INSTALL_MODULE_DIR ${CMAKE_INSTALL_LIBDIR}/quarvel)
set(QUARVEL_INSTALL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/quarvel)
set(QUARVEL_INSTALL_DATA_DIR ${CMAKE_INSTALL_DATADIR}/quarvel)
# The generator's headers keep their in-tree names ("random/generator.h")
# below include/quarvel/.
set(QUARVEL_INSTALL_RANDOM_INCLUDE_DIR ${CMAKE_INSTALL_INCLUDEDIR}/quarvel)
set(QUARVEL_MODULE_FILE
  ${QUARVEL_INSTALL_MODULE_DIR}/quarvel${CMAKE_SHARED_MODULE_SUFFIX})
# Modules are mapped, never executed: mode 644, like the server's own.
set(QUARVEL_MODULE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# Consumers see the public header as quarvel::quarvel, the module as
# quarvel::module (its location is the file to dlopen) and the generator as
# quarvel::random. The generator's include folder is the source tree while
# building and include/quarvel once installed. Its warnings target carries
# compile flags only, so it leaves the link interface, and the export does
# not have to ship it.
set_target_properties(quarvel_headers PROPERTIES EXPORT_NAME quarvel)
set_target_properties(quarvel PROPERTIES EXPORT_NAME module)
set_target_properties(quarvel_random PROPERTIES EXPORT_NAME random)
get_target_property(quarvel_random_includes quarvel_random INTERFACE_INCLUDE_DIRECTORIES)
set_property(TARGET quarvel_random PROPERTY INTERFACE_INCLUDE_DIRECTORIES
  "$<BUILD_INTERFACE:${quarvel_random_includes}>"
  "$<INSTALL_INTERFACE:${QUARVEL_INSTALL_RANDOM_INCLUDE_DIR}>")
get_target_property(quarvel_random_links quarvel_random INTERFACE_LINK_LIBRARIES)
list(REMOVE_ITEM quarvel_random_links "$<LINK_ONLY:quarvel_warnings>")
set_property(TARGET quarvel_random PROPERTY INTERFACE_LINK_LIBRARIES ${quarvel_random_links})

install(TARGETS quarvel_headers quarvel_random quarvel EXPORT quarvelTargets
  LIBRARY DESTINATION ${QUARVEL_INSTALL_MODULE_DIR} PERMISSIONS ${QUARVEL_MODULE_PERMISSIONS}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/quarvel.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The generator's headers, but not the vector fill paths, which only the
# library's own dispatcher and tests include.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/src/random/
  DESTINATION ${QUARVEL_INSTALL_RANDOM_INCLUDE_DIR}/random
  FILES_MATCHING PATTERN "*.h" PATTERN "fill_paths.h" EXCLUDE)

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

# The SQL scripts as they are when installing, whichever the tree holds.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/sql/ DESTINATION ${QUARVEL_INSTALL_DATA_DIR}
  FILES_MATCHING PATTERN "*.sql")
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/CHANGELOG.md
  DESTINATION ${QUARVEL_INSTALL_DATA_DIR})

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

# The Debian package and the installation test are for native Linux builds;
# a cross build (Windows) only installs.
if(NOT QUARVEL_LINUX OR CMAKE_CROSSCOMPILING)
  return()
endif()

# The Debian package: one package with everything above, installed to /usr,
# which drops the modules into Debian's Firebird 3.0 and changes none of its
# configuration (the administrator enables the module folder).
set(QUARVEL_PACKAGE_CONTACT "quarvel maintainers <maintainers@quarvel.invalid>" CACHE STRING
  "Maintainer field of the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quarvel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${QUARVEL_PACKAGE_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
set(CPACK_PACKAGE_DESCRIPTION
  "Five external functions (GetRandom, SetRandSeed, InitRandom, RandomStr,
RandomStrE) over one reproducible 32-bit generator, as a legacy external
function module and a UDR module for Firebird 3.0, with the SQL scripts
that declare them, and the header, CMake package and pkg-config file for
programs that load the module or link the generator.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION database)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_ENHANCES firebird3.0-server-core)
# isql-fb runs the SQL scripts.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS firebird3.0-utils)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

# The installation as a consumer sees it: staged install, then a project
# that finds it with find_package and a program built with pkg-config.
if(BUILD_TESTING)
  add_test(NAME packaging_consumer
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/packaging/check-install.sh
      ${PROJECT_BINARY_DIR} ${PROJECT_BINARY_DIR}/packaging/consumer
      ${CMAKE_C_COMPILER} ${CMAKE_CXX_COMPILER})
  set_tests_properties(packaging_consumer PROPERTIES TIMEOUT 300 LABELS packaging)
endif()

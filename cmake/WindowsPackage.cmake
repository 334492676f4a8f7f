# SPDX-License-Identifier: MIT
# The Windows zip: one per bitness, laid out as a Firebird installation is,
# so that it unpacks into the Firebird folder (or anywhere, for install.cmd
# to copy from):
#
#   UDF\quarvel.dll                 the legacy module
#   plugins\udr\quarvel_udr.dll     the UDR module, where built
#   sql\*.sql                       the declaration, conversion and drop scripts
#   doc\quarvel\                    README, CHANGELOG, LICENSE and docs\
#   install.cmd                     scripts/windows/install.cmd
#
#   cpack --config BUILD/CPackConfig.cmake -B DIR
#
# writes DIR/quarvel-<version>-windows-<x86|x64>.zip. Its files are the
# install component "windows-zip" only; the generic rules of Packaging.cmake
# (header, CMake package, pkg-config file) stay out of it.
set(_zip windows-zip)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(QUARVEL_WINDOWS_BITNESS x64)
else()
  set(QUARVEL_WINDOWS_BITNESS x86)
endif()

install(FILES $<TARGET_FILE:quarvel> DESTINATION UDF COMPONENT ${_zip})
if(TARGET quarvel_udr)
  install(FILES $<TARGET_FILE:quarvel_udr> DESTINATION plugins/udr COMPONENT ${_zip})
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/sql/ DESTINATION sql COMPONENT ${_zip}
  FILES_MATCHING PATTERN "*.sql")
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/CHANGELOG.md
  ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION doc/quarvel COMPONENT ${_zip})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION doc/quarvel/docs COMPONENT ${_zip}
  FILES_MATCHING PATTERN "*.md" PATTERN "*.png")
install(FILES ${PROJECT_SOURCE_DIR}/scripts/windows/install.cmd DESTINATION . COMPONENT ${_zip})

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME quarvel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME quarvel-${PROJECT_VERSION}-windows-${QUARVEL_WINDOWS_BITNESS})
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${_zip})
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
# For the tests of the zip (tests/windows, tests/foreign), before
# include(CPack) changes CPACK_PACKAGE_FILE_NAME here.
set(QUARVEL_WINDOWS_ZIP ${CPACK_PACKAGE_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}.zip)
include(CPack)

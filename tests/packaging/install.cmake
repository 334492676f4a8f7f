# scripts/install-firebird.sh (label install): on made-up installations,
# and on every Firebird layout there is a server for, each ending in the
# known answers through that server and the layout as it was before:
#
#   install_script          no server: firebird.conf edits and their undoing,
#                           the layouts found, the refusals
#   install_debian12        this machine's Debian 12 Firebird 3.0, staged
#   install_debian13        the fb4 host's Debian 13 root with Firebird 4.0,
#                           staged
#   install_fb5_tree, install_fb6_tree, install_fb25_tree
#                           the Firebird project's layout (/opt/firebird) of
#                           5.0, 6.0 (UDR only, a tree without plugins/udr)
#                           and 2.5 (legacy only)
#
# The layout tests need root, for the server's private mount namespace;
# outside CI a user who is not root sees them skipped.
set(install_dir ${CMAKE_CURRENT_SOURCE_DIR})
set(install_work ${CMAKE_BINARY_DIR}/packaging/install)

add_test(NAME install_script COMMAND bash ${install_dir}/install-script-test.sh ${install_work}/script)
set_tests_properties(install_script PROPERTIES TIMEOUT 120 LABELS install)

if(NOT TARGET quarvel_udr OR NOT QUARVEL_ISQL_FB OR QUARVEL_SANITIZE)
  return()
endif()

set(_fb25_default ${PROJECT_SOURCE_DIR}/../shared/hosts/firebird-2.5.9-linux-x64.tar.xz)
if(DEFINED ENV{QUARVEL_FIREBIRD25_TREE})
  set(_fb25_default $ENV{QUARVEL_FIREBIRD25_TREE})
endif()
set(QUARVEL_FIREBIRD25_TREE ${_fb25_default} CACHE FILEPATH
  "Firebird 2.5 relocatable tree (.tar.xz) for the fb25 tests")

# quarvel_install_test(NAME HOST LAYOUT FROM [FIXTURE])
function(quarvel_install_test name host layout from)
  add_test(NAME ${name}
    COMMAND sh -c "if [ \"$(id -u)\" -ne 0 ] && [ \"$CI\" != true ]; then echo 'not root: skipped'; exit 77; fi; exec bash \"$@\"" test
      ${install_dir}/firebird-install.sh ${layout} ${from} ${install_work}/${name}
      ${CMAKE_BINARY_DIR} ${CMAKE_BINARY_DIR}/generated/installed.cases)
  set_tests_properties(${name} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77 LABELS "install;${host}")
  if(ARGN)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED ${ARGN})
  endif()
endfunction()

# The hosts of tests/firebird that exist in this tree (its missing ones
# are reported there).
quarvel_install_test(install_debian12 fb3 debian /)
if(QUARVEL_MMDEBSTRAP AND QUARVEL_UNSHARE AND QUARVEL_CHROOT)
  quarvel_install_test(install_debian13 fb4 debian ${CMAKE_BINARY_DIR}/hosts/fb4-rootfs fb4_firebird_host)
endif()
if(EXISTS "${QUARVEL_FIREBIRD5_TREE}")
  quarvel_install_test(install_fb5_tree fb5 tree ${QUARVEL_FIREBIRD5_TREE})
endif()
if(EXISTS "${QUARVEL_FIREBIRD6_TREE}")
  quarvel_install_test(install_fb6_tree fb6 bare-tree ${QUARVEL_FIREBIRD6_TREE})
endif()
if(EXISTS "${QUARVEL_FIREBIRD25_TREE}")
  quarvel_install_test(install_fb25_tree fb25 tree ${QUARVEL_FIREBIRD25_TREE})
else()
  message(STATUS "install_fb25_tree left out: no Firebird 2.5 tree at ${QUARVEL_FIREBIRD25_TREE}")
endif()

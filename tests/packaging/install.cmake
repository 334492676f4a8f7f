# SPDX-License-Identifier: MIT
# scripts/install-firebird.sh (label install): on made-up installations,
# and on the layout of every Firebird host there is, each ending in the
# known answers through a server of that layout and the layout as it was:
#
#   install_script        no server: firebird.conf edits and their undoing,
#                         the layouts found, the refusals
#   <prefix>install_layout
#                         on each host of tools/firebird: this machine's
#                         Debian 12 Firebird 3.0 (install_layout) and the
#                         fb4 host's Debian 13 root with 4.0, each staged;
#                         the Firebird project's layout (/opt/firebird) of
#                         the 5.0 and 6.0 (UDR only) trees, and the 2.5
#                         tree (legacy only)
#
# The layout tests need root, for the server's private mount namespace;
# outside CI a user who is not root sees them skipped.
set(install_dir ${CMAKE_CURRENT_SOURCE_DIR})

add_test(NAME install_script
  COMMAND bash ${install_dir}/install-script-test.sh ${CMAKE_BINARY_DIR}/packaging/install-script)
set_tests_properties(install_script PROPERTIES TIMEOUT 300 LABELS install)

get_property(install_hosts GLOBAL PROPERTY QUARVEL_FB_HOSTS)
if(NOT TARGET quarvel_udr OR NOT install_hosts)
  return()
endif()

quarvel_firebird_test(NAME install_layout STANDALONE FIXTURES firebird_host
  LABELS install TIMEOUT 300
  COMMAND bash ${install_dir}/firebird-install.sh @WORK@ ${CMAKE_BINARY_DIR})
foreach(host IN LISTS install_hosts)
  quarvel_fb_host_names(p work ${host})
  set_tests_properties(${p}install_layout PROPERTIES SKIP_RETURN_CODE 77)
endforeach()


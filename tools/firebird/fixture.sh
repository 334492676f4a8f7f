#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The steps that set up and tear down a host's private Firebird in its work
# folder BUILD, as commands for CTest fixtures, the demo and the benchmark
# (lib.sh's functions of the same names do the work):
#
#   fixture.sh host BUILD GENERATED HOST [ARCHIVE]      fb_host_setup
#   fixture.sh rootfs BUILD HOST                         fb_host_rootfs
#       (the Debian root of a chroot or qemu host alone, for a build that
#       needs its files before any test runs)
#   fixture.sh embedded BUILD MODULE [UDR_MODULE]       fb_embedded_setup
#   fixture.sh server-start BUILD [MODE]                fb_server_start
#   fixture.sh server-stop BUILD [MODE]                 fb_server_stop
#   fixture.sh exec BUILD [MODE] -- COMMAND [ARG...]
#       Runs COMMAND with, in each ARG, {server} replaced by BUILD's server
#       (of MODE) as HOST/PORT: (a DSN once a database path follows),
#       {dsn} by its DSN of its own database, {password} by its SYSDBA
#       password file.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tools/firebird/lib.sh
source "$here/lib.sh"

usage() { sed -n '2,/^set -euo/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//' >&2; exit 2; }

run_with_server() {
  local build=$1 mode='' arg args=()
  shift
  if [ "${1:-}" != -- ]; then mode=${1:-}; shift || true; fi
  [ "${1:-}" = -- ] || usage
  shift
  [ $# -ge 1 ] || usage
  fb_load_server "$build" "$mode"
  for arg in "$@"; do
    arg=${arg//\{server\}/127.0.0.1/$QUARVEL_FB_SERVER_PORT:}
    arg=${arg//\{dsn\}/$QUARVEL_FB_SERVER_DSN}
    arg=${arg//\{password\}/$QUARVEL_FB_PASSWORD_FILE}
    args+=("$arg")
  done
  exec "${args[@]}"
}

# Takes between MIN and MAX arguments after the command's name.
arguments() { [ $(($# - 3)) -ge "$1" ] && [ $(($# - 3)) -le "$2" ]; }

case ${1:-} in
  host) arguments 3 4 "$@" || usage
    fb_host_setup "${@:2}" ;;
  rootfs) arguments 2 2 "$@" || usage
    fb_host_describe "$3" || exit 1
    fb_host_rootfs "$2" "$3" ;;
  embedded) arguments 2 3 "$@" || usage
    fb_embedded_setup "${@:2}" ;;
  server-start) arguments 1 2 "$@" || usage
    fb_server_start "${@:2}" ;;
  server-stop) arguments 1 2 "$@" || usage
    fb_server_stop "${@:2}" ;;
  exec) [ $# -ge 4 ] || usage
    run_with_server "${@:2}" ;;
  *) usage ;;
esac

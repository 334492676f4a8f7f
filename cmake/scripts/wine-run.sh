#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a Windows program under Wine: CMAKE_CROSSCOMPILING_EMULATOR of the
# MinGW toolchains, so CTest, gtest discovery and the tests run the .exe
# files of a cross build like native ones.
#
#   cmake/scripts/wine-run.sh WINEPREFIX PROGRAM [ARG...]
#   cmake/scripts/wine-run.sh WINEPREFIX --boot    create the prefix only
#   cmake/scripts/wine-run.sh WINEPREFIX --stop    stop its wineserver
#
# (--stop is the test emulator_server_stop, which runs after all others.)
#
# The prefix is private to the build tree, without Mono, Gecko or desktop
# menus; the first start creates it with wineboot (once, under a lock, when
# several tests start together). Every run holds a shared lock on the
# prefix; the last one out stops the prefix's wineserver, so no Wine process
# outlives the programs it ran.
set -uo pipefail

[ $# -ge 2 ] || { echo "usage: $0 WINEPREFIX PROGRAM [ARG...]" >&2; exit 2; }
export WINEPREFIX=$1
shift
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
# Wine must not look for a display.
unset DISPLAY WAYLAND_DISPLAY

mkdir -p "$WINEPREFIX"
lock=$WINEPREFIX.lock

if [ "$1" = --stop ]; then
  timeout -s KILL 60 wineserver -k > /dev/null 2>&1
  timeout -s KILL 60 wineserver -w > /dev/null 2>&1
  exit 0
fi

# Creates the prefix once; a failed start is not marked ready, so the next
# run tries again.
(
  flock -x 9
  if [ ! -f "$WINEPREFIX/.quarvel-ready" ]; then
    if ! timeout -s KILL 300 wineboot -i > "$WINEPREFIX.boot.log" 2>&1; then
      cat "$WINEPREFIX.boot.log" >&2
      echo "wine-run: wineboot failed for $WINEPREFIX" >&2
      timeout -s KILL 60 wineserver -k > /dev/null 2>&1
      exit 1
    fi
    timeout -s KILL 60 wineserver -w > /dev/null 2>&1
    touch "$WINEPREFIX/.quarvel-ready"
  fi
) 9> "$lock.boot" || exit 1

[ "$1" = --boot ] && exit 0

exec 9> "$lock"
flock -s 9
wine "$@"
status=$?
# Last one out (no other run holds the lock): stop the server now rather
# than after its idle timeout.
if flock -x -n 9; then
  timeout -s KILL 60 wineserver -k > /dev/null 2>&1
  timeout -s KILL 60 wineserver -w > /dev/null 2>&1
fi
exit "$status"

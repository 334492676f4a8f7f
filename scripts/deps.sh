#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages that building and testing quarvel need, when
# they are missing. As root it uses apt-get; otherwise it prints the command
# to run and fails.
#
#   scripts/deps.sh [group ...]    groups: build firebird windows cross fuzz
#                                  plot client (default: all of them), and
#                                  callgrind (bench/firebird/instructions.py)
set -euo pipefail

declare -A groups=(
  [build]="cmake ninja-build make g++ gcc pkg-config binutils libgtest-dev googletest libbenchmark-dev dpkg-dev file procps python3 python3-mpmath shellcheck python3-pyflakes"
  [firebird]="firebird3.0-server-core firebird3.0-utils firebird3.0-server firebird-dev libboost-dev python3 mmdebstrap util-linux coreutils"
  [windows]="g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine64 wine32:i386 firebird-dev libboost-dev xz-utils unzip"
  [fuzz]="clang libclang-rt-14-dev"
  [cross]="qemu-user g++-aarch64-linux-gnu g++-s390x-linux-gnu mmdebstrap libboost-dev"
  [plot]="python3-matplotlib"
  [client]="nodejs npm libdbd-firebird-perl php8.2-cli php8.2-interbase"
  [callgrind]="valgrind"
)

wanted=("$@")
[ ${#wanted[@]} -eq 0 ] && wanted=(build firebird windows cross fuzz plot client)

missing=()
need_i386=false
for g in "${wanted[@]}"; do
  [ -n "${groups[$g]+x}" ] || { echo "deps.sh: unknown group '$g'" >&2; exit 2; }
  for pkg in ${groups[$g]}; do
    # A Node.js that carries its own npm (NodeSource's build) conflicts with
    # Debian's npm package.
    if [ "$pkg" = npm ] && command -v npm >/dev/null; then continue; fi
    # dpkg-query knows "wine32:i386" only once the architecture exists.
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
      [[ $pkg == *:i386 ]] && need_i386=true
    fi
  done
done

[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "quarvel needs these Debian packages: ${missing[*]}" >&2
  $need_i386 && echo "first run: sudo dpkg --add-architecture i386" >&2
  echo "run: sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi

echo "deps.sh: installing ${missing[*]}"
if $need_i386 && ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
# Installing the server package must not start a system-wide server: the
# project's tests and demo run private instances of their own.
policy_rc=/usr/sbin/policy-rc.d
if [ ! -e "$policy_rc" ]; then
  printf '#!/bin/sh\nexit 101\n' > "$policy_rc"
  chmod +x "$policy_rc"
  trap 'rm -f "$policy_rc"' EXIT
fi
apt-get install -y -qq --no-install-recommends "${missing[@]}"

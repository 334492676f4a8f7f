#!/bin/sh
# SPDX-License-Identifier: MIT
# Checks what the built module shows a host's loader: exactly the five
# functions in its dynamic symbol table and no library but the C library.
set -eu
module=$1
want="GetRandom InitRandom RandomStr RandomStrE SetRandSeed"
got=$(nm -D --defined-only "$module" | awk '{print $NF}' | sort | tr '\n' ' ' | sed 's/ $//')
if [ "$got" != "$want" ]; then
  echo "exported symbols: [$got], want [$want]" >&2
  exit 1
fi
needed=$(readelf -d "$module" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ' | sed 's/ $//')
if [ "$needed" != "libc.so.6" ]; then
  echo "needed libraries: [$needed], want [libc.so.6]" >&2
  exit 1
fi
if readelf -Ws --dyn-syms "$module" | grep -q UNIQUE; then
  echo "STB_GNU_UNIQUE symbols pin the module after dlclose" >&2
  exit 1
fi
if readelf -d "$module" | grep -q 'NODELETE'; then
  echo "module is marked NODELETE" >&2
  exit 1
fi
echo "module exports: $got; needs: $needed"

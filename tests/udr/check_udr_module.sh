#!/bin/sh
# SPDX-License-Identifier: MIT
# Checks what the built UDR module shows the engine's loader: the entry
# point firebird_udr_plugin and nothing else in its dynamic symbol table,
# and that it never throws a C++ exception itself (it takes no
# __cxa_allocate_exception or __cxa_throw): its errors go through the
# Firebird status, so its error path needs no unwinder.
set -eu
module=$1
got=$(nm -D --defined-only "$module" | awk '{print $NF}' | sort | tr '\n' ' ' | sed 's/ $//')
if [ "$got" != firebird_udr_plugin ]; then
  echo "exported symbols: [$got], want [firebird_udr_plugin]" >&2
  exit 1
fi
throws=$(nm -D --undefined-only "$module" | awk '{print $NF}' \
  | grep -E '^__cxa_(allocate_exception|throw)(@|$)' || true)
if [ -n "$throws" ]; then
  echo "the module throws C++ exceptions: it imports $(echo "$throws" | tr '\n' ' ')" >&2
  exit 1
fi
echo "UDR module exports: $got; throws nothing"

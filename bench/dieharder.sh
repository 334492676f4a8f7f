#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs Debian's dieharder over a stream of draws made by the real module, the
# way a caller receives them. Not a CI test: a full battery takes long, and a
# generator with a period of 2^32 is expected to fail the tests that read
# more than about 2^32 values (see docs/limits.md).
#
#   bench/dieharder.sh [-m MODULE] [-s int256|letters] [-e SEED] [-- DIEHARDER ARGS...]
#
#   -m MODULE  the module to load (default: build/dev/quarvel.so)
#   -s int256  bytes, each the result of one GetRandom(256) draw (default)
#   -s letters RandomStrE(4096, 4096) strings; each letter's index in A-Z a-z
#              (0..51) is kept when below 32 and its 5 bits are packed into
#              the stream, so that the stream is uniform bits if the letters
#              are uniform and independent
#   -e SEED    SetRandSeed(SEED) before the first draw (default: none, state
#              0 as after every load)
#   DIEHARDER ARGS  after --, passed on (default: -a, the whole battery),
#              e.g. bench/dieharder.sh -s letters -- -d 0
#
# The stream program is compiled into a temporary folder; dieharder reads it
# as raw binary on its standard input (-g 200). Needs cc and dieharder
# (Debian: apt-get install dieharder).
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
module=$here/build/dev/quarvel.so
stream=int256
seed=
while getopts m:s:e: opt; do
  case $opt in
    m) module=$OPTARG ;;
    s) stream=$OPTARG ;;
    e) seed=$OPTARG ;;
    *) sed -n '2,21p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -gt 0 ] || set -- -a

case $stream in int256|letters) ;; *) echo "unknown stream: $stream" >&2; exit 2 ;; esac
[ -f "$module" ] || { echo "no module at $module (build it, or pass -m PATH)" >&2; exit 1; }
command -v dieharder >/dev/null || { echo "dieharder is not installed" >&2; exit 1; }

work=$(mktemp -d /tmp/quarvel-dieharder.XXXXXX)
trap 'rm -rf "$work"' EXIT INT TERM

cat >"$work/stream.c" <<'EOF'
/* Writes draws of the loaded module to stdout until the reader goes away. */
#include <dlfcn.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef double (*get_random_fn)(const int32_t *);
typedef int32_t (*set_seed_fn)(const int32_t *);
typedef char *(*random_str_fn)(const int32_t *, const int32_t *, char *);

enum { kChunk = 1 << 16, kLetters = 4096 };

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: stream MODULE int256|letters [SEED]\n");
    return 2;
  }
  signal(SIGPIPE, SIG_DFL);
  void *module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  get_random_fn get_random = (get_random_fn)dlsym(module, "GetRandom");
  set_seed_fn set_seed = (set_seed_fn)dlsym(module, "SetRandSeed");
  random_str_fn random_str_e = (random_str_fn)dlsym(module, "RandomStrE");
  if (!get_random || !set_seed || !random_str_e) {
    fprintf(stderr, "missing export in %s\n", argv[1]);
    return 1;
  }
  if (argc > 3) {
    int32_t seed = (int32_t)strtoll(argv[3], NULL, 0);
    set_seed(&seed);
  }
  static unsigned char out[kChunk];
  if (strcmp(argv[2], "int256") == 0) {
    const int32_t range = 256;
    for (;;) {
      for (size_t i = 0; i < kChunk; ++i) out[i] = (unsigned char)get_random(&range);
      if (fwrite(out, 1, kChunk, stdout) != kChunk) return 0;
    }
  }
  /* letters: 5 bits from each letter whose index is below 32. */
  const int32_t length = kLetters;
  static char letters[kLetters + 1];
  size_t used = 0;
  uint32_t bits = 0;
  int nbits = 0;
  for (;;) {
    random_str_e(&length, &length, letters);
    for (size_t i = 0; i < kLetters; ++i) {
      unsigned char c = (unsigned char)letters[i];
      unsigned index = c <= 'Z' ? c - 'A' : c - 'a' + 26u;
      if (index >= 32) continue;
      bits = bits << 5 | index;
      nbits += 5;
      if (nbits >= 8) {
        nbits -= 8;
        out[used++] = (unsigned char)(bits >> nbits);
        if (used == kChunk) {
          if (fwrite(out, 1, kChunk, stdout) != kChunk) return 0;
          used = 0;
        }
      }
    }
  }
}
EOF
cc -O2 -std=c99 -D_POSIX_C_SOURCE=200809L -o "$work/stream" "$work/stream.c" -ldl

echo "# stream: $stream from $module${seed:+, seed $seed}; dieharder -g 200 $*"
# dd counts the bytes that dieharder took (plus at most what the pipe and
# its input buffer held when it stopped); with SIGPIPE ignored it reports
# them when dieharder goes away.
"$work/stream" "$module" "$stream" ${seed:+"$seed"} \
  | (trap '' PIPE; exec dd bs=65536 2>"$work/dd.txt") \
  | dieharder -g 200 "$@"
bytes=$(sed -n 's/^\([0-9][0-9]*\) bytes.*/\1/p' "$work/dd.txt" | tail -n 1)
# Generator steps behind those bytes: one per byte for int256; for letters,
# 8/5 kept letters per byte, 52/32 letters per kept one, 58/52 steps per
# letter (the discarded signs), and one length step per 4096 letters.
awk -v b="${bytes:-0}" -v s="$stream" 'BEGIN {
  steps = (s == "int256") ? b : b * 8 / 5 * 52 / 32 * (58 / 52 + 1 / 4096)
  printf "# dieharder read %.0f bytes: about %.3g generator steps, %.3g times the period of 2^32\n",
    b, steps, steps / 4294967296
}'

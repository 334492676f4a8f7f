#!/usr/bin/env bash
# Makes a Debian 12 root for another CPU that holds Debian's Firebird 3.0
# for that CPU (engine, isql-fb, ib_util and the C++ API headers), so that
# its programs run on this machine under qemu-user and a cross build can
# compile against its headers:
#
#   scripts/firebird-foreign-root.sh ROOT ARCH
#
#   ROOT   made if missing and kept once complete (ROOT/.complete marks
#          that): a second run returns at once
#   ARCH   the Debian architecture, e.g. arm64 or s390x
#
# The packages are only unpacked (mmdebstrap --variant=extract
# --mode=chrootless): no maintainer script runs, nothing is mounted, and
# neither root privileges nor a binfmt registration are needed (as root,
# mmdebstrap warns that chrootless mode may change this machine: that is
# about maintainer scripts, which are never run here). The
# packages come from the machine's own apt sources (QUARVEL_APT_SOURCES
# names another sources file), so no mirror is named here.
#
# A program of the root then runs as
#
#   FIREBIRD=PRIVATE FIREBIRD_LOCK=PRIVATE/lock \
#     qemu-aarch64 -L ROOT ROOT/usr/bin/isql-fb ...
#
# where PRIVATE is a root made by
#   scripts/firebird-root.sh PRIVATE --system ROOT/usr/lib/TRIPLET/firebird/3.0 \
#     --conf ROOT/etc/firebird/3.0
# Give the engine every path (UdfAccess folder, databases) by its name on
# this machine, outside ROOT: qemu 7.2's -L does not redirect faccessat(),
# with which aarch64's C library checks a legacy module's folder, so a
# folder named as it appears inside ROOT is refused there.
set -euo pipefail

die() { echo "firebird-foreign-root.sh: $*" >&2; exit 1; }

[ $# -eq 2 ] || die "usage: firebird-foreign-root.sh ROOT ARCH"
root=$1
arch=$2
[[ $arch =~ ^[a-z0-9]+$ ]] || die "'$arch' is no Debian architecture name"
[ -f "$root/.complete" ] && exit 0

command -v mmdebstrap > /dev/null || die "mmdebstrap is missing (run scripts/deps.sh cross)"
sources=${QUARVEL_APT_SOURCES:-}
if [ -n "$sources" ]; then
  [ -s "$sources" ] || die "QUARVEL_APT_SOURCES=$sources is no apt sources file"
else
  for candidate in /etc/apt/sources.list.d/debian.sources /etc/apt/sources.list; do
    if [ -s "$candidate" ]; then
      sources=$candidate
      break
    fi
  done
  [ -n "$sources" ] \
    || die "no apt sources file in /etc/apt/sources.list.d/debian.sources or /etc/apt/sources.list: name one in QUARVEL_APT_SOURCES"
fi

tmp=$root.tmp
log=$root.log
rm -rf "$root" "$tmp"
mkdir -p "$(dirname "$root")"
echo "making the Debian 12 $arch root $root (mmdebstrap, packages from $sources)"
mmdebstrap --variant=extract --mode=chrootless --arch="$arch" \
  --include=firebird3.0-server-core,firebird3.0-utils,libib-util,firebird-dev \
  bookworm "$tmp" "$sources" > "$log" 2>&1 \
  || die "mmdebstrap failed (log $log): $(tail -20 "$log")"

lib=
for candidate in "$tmp"/usr/lib/*/firebird/3.0; do
  [ -f "$candidate/firebird.msg" ] && lib=$candidate
done
[ -n "$lib" ] || die "the packages left no usr/lib/TRIPLET/firebird/3.0 in $tmp"
if [ ! -x "$tmp/usr/bin/isql-fb" ] || [ ! -f "$tmp/usr/include/firebird/UdrCppEngine.h" ]; then
  die "isql-fb or the Firebird headers are missing from $tmp"
fi

# The package links its configuration to /etc/firebird/3.0 by absolute
# names, which the kernel resolves on this machine, not in the root: the
# engine would read the machine's own firebird.conf. Relative links stay
# inside the root.
for file in firebird.conf plugins.conf intl/fbintl.conf; do
  ln -sfnr "$tmp/etc/firebird/3.0/${file##*/}" "$lib/$file"
done
# No maintainer script ran, so what they would have made is made here: an
# empty loader cache (the guest's loader must not read this machine's),
# users without a "firebird" one (the engine would hand its lock files to
# this machine's firebird user) and the log file the engine appends to.
: > "$tmp/etc/ld.so.cache"
printf 'root:x:0:0:root:/root:/bin/sh\n' > "$tmp/etc/passwd"
printf 'root:x:0:\n' > "$tmp/etc/group"
mkdir -p "$tmp/var/log/firebird"
: > "$tmp/var/log/firebird/firebird3.0.log"

touch "$tmp/.complete"
mv "$tmp" "$root"
echo "Debian 12 $arch root ready: $root"

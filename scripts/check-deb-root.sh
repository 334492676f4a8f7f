#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds a Debian release's package and checks it inside a private root of
# that release: the package tree is configured, built and unit-tested
# there, then scripts/check-deb.sh runs there as on a machine of that
# release (dpkg -i, the functions declared and queried in its Firebird,
# legacy and UDR, dpkg --purge, nothing left). Nothing is installed on this
# machine, whatever its own release.
#
#   scripts/check-deb-root.sh RELEASE WORK
#
#   RELEASE  bookworm: Debian 12, whose Firebird is 3.0 (the `deb` preset);
#            trixie: Debian 13, whose Firebird is 4.0 (the `deb13` preset)
#   WORK     WORK/root is the root, made by mmdebstrap once and kept once
#            complete (WORK/root/.complete, WORK/root.packages its package
#            list); WORK/tree the package's build
#            tree, seen inside the root at the same path, as is the source
#            tree. The package: WORK/tree/packages/quarvel_<version>~deb<N>_<arch>.deb
#
# The `deb` and `deb13` presets' tests deb_package and deb13_package run it:
#
#   cmake --preset deb13 && cmake --build build/deb13 && ctest --preset deb13
#
# Needs root (chroot, mount namespaces), mmdebstrap and the package
# mirror that apt uses here. Outside CI, a user who is not root gets a
# notice and the script exits with 77, which CTest reports as skipped.
# QUARVEL_WERROR=ON makes warnings errors in the build there too.
set -euo pipefail

source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
die() { echo "check-deb-root: $*" >&2; exit 1; }
[ $# -eq 2 ] || { sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2; }
release=$1 work=$2

# What each release's root holds: its Firebird and the tools to build and
# check the package.
case $release in
  bookworm) firebird=3.0 ;;
  trixie) firebird=4.0 ;;
  *) die "no package for '$release': bookworm (Debian 12) and trixie (Debian 13) have one" ;;
esac
packages=(
  "firebird$firebird-server-core" "firebird$firebird-utils" libib-util firebird-dev
  libboost-dev cmake ninja-build g++ pkg-config dpkg-dev file procps mount libgtest-dev googletest
  python3 python3-mpmath
)

if [ "$(id -u)" -ne 0 ]; then
  [ "${CI:-}" = true ] && die "a private root needs root (chroot, mount)"
  echo "check-deb-root: not root; the Debian $release package check did not run" >&2
  exit 77
fi

mkdir -p "$work"
work=$(cd "$work" && pwd)
rootfs=$work/root
tree=$work/tree

# The root, once (made as tools/firebird/harness.py makes the fb4 host's,
# with this list of packages); a root made for another list is made again.
package_list=$(IFS=,; echo "${packages[*]}")
if [ "$(cat "$work/root.packages" 2> /dev/null)" != "$package_list" ]; then
  rm -rf "$rootfs"
fi
start=$SECONDS
python3 "$source_dir/tools/firebird/harness.py" debian-root "$rootfs" "$release" "$package_list"
printf '%s\n' "$package_list" > "$work/root.packages"
echo "check-deb-root: the Debian $release root $rootfs ready in $((SECONDS - start)) s"

# Runs a command inside the root, in a mount namespace of its own with /proc
# (dpkg's wait for other package runs reads it) and the source and package
# trees at their own paths, with a clean environment. The root is a mount
# of its own there, so that a command inside can make its own namespace
# (unshare changes the propagation of /, which must be a mount point).
in_root() {
  mkdir -p "$tree" "$rootfs$source_dir" "$rootfs$tree"
  # shellcheck disable=SC2016 # expanded by the inner shell
  unshare -m -- sh -c 'set -e
    rootfs=$1 source_dir=$2 tree=$3
    shift 3
    mount --bind "$rootfs" "$rootfs"
    mount -t proc proc "$rootfs/proc"
    mount --bind "$source_dir" "$rootfs$source_dir"
    mount --bind "$tree" "$rootfs$tree"
    exec chroot "$rootfs" "$@"' in-root "$rootfs" "$source_dir" "$tree" \
    env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
      LANG=C.UTF-8 CI="${CI:-}" "$@"
}

echo "== configure and build the package tree in the root ($tree)"
in_root cmake -S "$source_dir" -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX=/usr -DQUARVEL_FIREBIRD_SERIES="$firebird" -DQUARVEL_UDR=ON \
  -DQUARVEL_BENCH=OFF -DQUARVEL_WERROR="${QUARVEL_WERROR:-OFF}" > "$work/configure.log" 2>&1 \
  || { cat "$work/configure.log" >&2; die "configuring failed in the root"; }
in_root cmake --build "$tree" > "$work/build.log" 2>&1 \
  || { tail -50 "$work/build.log" >&2; die "the build failed in the root"; }
echo "== unit tests in the root"
in_root ctest --test-dir "$tree" -L '^unit$' -j "$(nproc)" --output-on-failure --no-tests=error | tail -3
echo "== the package check in the root"
in_root bash "$source_dir/scripts/check-deb.sh" "$tree"
echo "== the installed files against docs/packaging.md"
debs=("$tree"/packages/*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  die "want one .deb in $tree/packages, found: ${debs[*]}"
fi
python3 "$source_dir/tests/packaging/documented_files.py" "$source_dir/docs/packaging.md" "${debs[0]}"

# SPDX-License-Identifier: MIT
# shellcheck shell=bash disable=SC2154 # root and work are the caller's
# What scripts/check-deb.sh does differently for each Debian release the
# package is built for, read from the package tree's configuration
# (QUARVEL_FIREBIRD_SERIES): Debian 12 packages Firebird 3.0, Debian 13
# Firebird 4.0. Source from bash after defining die; it uses $root (the
# source tree) and $work (the check's temporary folder).
#
#   deb_release BUILD
#       Sets deb_series, deb_release, core (the server's package), fb_legacy
#       and fb_udr (the folders that server loads modules from) and checks
#       that this system is that release and the package's folders are
#       those.
#   deb_release_engine LEGACY UDR
#       Makes $work/root the private root of an embedded engine that loads
#       legacy modules from LEGACY and UDR modules from UDR, and sets
#       deb_engine to the command that runs tools/firebird/harness.py on it
#       (append a COMMAND, $work and its arguments).

deb_release() {
  local cache=$1/CMakeCache.txt core_files plugins system package_legacy package_udr
  [ -f "$cache" ] || die "$1 is not a configured tree (cmake --preset deb)"
  deb_series=$(sed -n 's/^QUARVEL_FIREBIRD_SERIES:[A-Z]*=//p' "$cache")
  case $deb_series in
    3.0) deb_release=12 ;;
    4.0) deb_release=13 ;;
    *) die "$1 is configured for Firebird '$deb_series', which no Debian release this package is for has (3.0: Debian 12, 4.0: Debian 13)" ;;
  esac
  # shellcheck source=/dev/null
  system=$(. /etc/os-release && echo "${ID:-}${VERSION_ID:-}")
  [ "$system" = "debian$deb_release" ] \
    || die "$1 builds the Debian $deb_release package, and this system is $system (scripts/check-deb-root.sh bookworm or trixie builds and checks each package in a root of its release)"

  # Where the server looks, from its own file list: its plugins folder's
  # udr/ (plugins.conf's default), and UDF/ beside it, the folder that
  # "UdfAccess = Restrict UDF" names.
  core=firebird$deb_series-server-core
  core_files=$(dpkg -L "$core" 2>/dev/null) || die "$core is not installed (scripts/deps.sh firebird)"
  plugins=$(grep -m1 '/libudr_engine\.so$' <<< "$core_files") || die "$core has no UDR plugin"
  plugins=$(dirname "$plugins")
  fb_udr=$plugins/udr
  fb_legacy=$(dirname "$plugins")/UDF
  package_legacy=/usr/$(sed -n 's/^QUARVEL_FIREBIRD_UDF_DIR:[A-Z]*=//p' "$cache")
  package_udr=/usr/$(sed -n 's/^QUARVEL_FIREBIRD_UDR_DIR:[A-Z]*=//p' "$cache")
  [ "$package_legacy" = "$fb_legacy" ] || die "the package puts quarvel.so into $package_legacy; Firebird $deb_series loads it from $fb_legacy"
  [ "$package_udr" = "$fb_udr" ] || die "the package puts the UDR module into $package_udr; Firebird $deb_series loads it from $fb_udr"
  echo "check-deb: the package for Debian $deb_release, Firebird $deb_series ($core): $fb_legacy, $fb_udr"
}

deb_release_engine() {
  # The host of tools/firebird/hosts.conf that is this release's Firebird.
  # Debian 13's 4.0 (fb4) reads /etc/firebird/4.0 whatever FIREBIRD says:
  # as that chroot host with / as its root, each program runs in a mount
  # namespace of its own that lays the private root over that folder.
  deb_engine=(python3 "$root/tools/firebird/harness.py" --own-root)
  case $deb_series in
    3.0) deb_engine+=(--host fb3) ;;
    4.0) deb_engine+=(--host fb4 --rootfs /) ;;
  esac
  "${deb_engine[@]}" engine-root "$work" "$work/root" --legacy-dir "$1" --udr-dir "$2"
}

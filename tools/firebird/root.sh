#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Creates a private Firebird root directory, so that the engine (embedded
# in isql-fb, or a private /usr/sbin/firebird) runs with its own
# configuration, lock files and module folders, and never touches the
# system's server or its settings. lib.sh's fb_make_engine_root calls it
# for every host; it also runs on its own:
#
#   tools/firebird/root.sh ROOT [--udf DIR] [--udr DIR] [--set KEY=VALUE]...
#                                 [--system DIR] [--conf DIR] [--tree [--windows]]
#
#   ROOT            created if missing; receives copies of the system's
#                   firebird.conf, plugins.conf, firebird.msg and intl/,
#                   and an empty lock/ folder.
#                   Existing files in ROOT are overwritten.
#   --udf DIR       the only folder the engine loads legacy external
#                   function modules from (UdfAccess = Restrict DIR);
#                   default ROOT/udf. Created if missing.
#   --udr DIR       the folder the UDR plugin loads its modules from;
#                   default ROOT/udr. Created if missing.
#   --set KEY=VALUE a firebird.conf setting (repeatable), for instance
#                   --set ServerMode=Super --set RemoteServicePort=3051.
#                   It replaces any active line for KEY in the copy.
#   --system DIR    the installed engine's own files (firebird.msg, intl/);
#                   default FIREBIRD_SYSTEM_ROOT, else the Debian layout,
#                   /usr/lib/<multiarch>/firebird/3.0.
#   --conf DIR      where the installed firebird.conf and plugins.conf are;
#                   default /etc/firebird/3.0, else the --system folder.
#                   With --system and --conf another installation (say, one
#                   in a private Debian root) is the model.
#   --tree          ROOT is itself a complete, relocatable Firebird tree
#                   (bin/, firebird.conf, ...): its own firebird.conf and
#                   plugins.conf (where the series has one) are changed in
#                   place and nothing is copied.
#   --windows       with --tree: a Windows tree run under Wine, whose
#                   module folders are written as Wine names them, Z:\...
#                   (4.0 on refuses a legacy module's folder given as /...).
#
# The engine refuses modules that are symbolic links: copy module files
# into the UDF/UDR folders (install -m 644 FILE DIR/), never link them.
#
# Every program that uses the root must run with
#   FIREBIRD=ROOT          configuration, messages and intl/ come from here
#   FIREBIRD_LOCK=ROOT/lock
# exported. Without these, the engine falls back on the system's files.
# Whatever the settings, RemoteBindAddress is 127.0.0.1 unless --set
# replaces it, so a server started on the root listens on loopback only.
#
# The system files come from FIREBIRD_SYSTEM_ROOT (default: the Debian
# layout, /usr/lib/<multiarch>/firebird/3.0) and /etc/firebird/3.0.
set -euo pipefail

usage() { sed -n '2,/^set -euo/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//' >&2; exit 2; }

[ $# -ge 1 ] || usage
case $1 in -*) usage ;; esac
root=$1
shift
udf_dir=$root/udf
udr_dir=$root/udr
settings=()
system_root=${FIREBIRD_SYSTEM_ROOT:-}
system_conf=''
tree=false
windows=false
while [ $# -gt 0 ]; do
  case $1 in
    --system) [ $# -ge 2 ] || usage; system_root=$2; shift 2 ;;
    --conf) [ $# -ge 2 ] || usage; system_conf=$2; shift 2 ;;
    --tree) tree=true; shift ;;
    --windows) windows=true; shift ;;
    --udf) [ $# -ge 2 ] || usage; udf_dir=$2; shift 2 ;;
    --udr) [ $# -ge 2 ] || usage; udr_dir=$2; shift 2 ;;
    --set) [ $# -ge 2 ] || usage; settings+=("$2"); shift 2 ;;
    *) usage ;;
  esac
done

# Locates the installed engine's own files (firebird.msg, intl/, plugins).
find_system_root() {
  if [ -n "$system_root" ]; then
    printf '%s\n' "$system_root"
    return
  fi
  local candidate
  for candidate in /usr/lib/*/firebird/3.0 /usr/lib/firebird/3.0 /opt/firebird; do
    if [ -f "$candidate/firebird.msg" ]; then
      printf '%s\n' "$candidate"
      return
    fi
  done
  echo "root.sh: no Firebird 3 installation found (run scripts/deps.sh firebird)" >&2
  exit 1
}

if $tree; then
  [ -f "$root/firebird.conf" ] \
    || { echo "root.sh: $root is no Firebird tree (no firebird.conf)" >&2; exit 1; }
  system_root=$root
  system_conf=$root
else
  system_root=$(find_system_root)
  if [ -z "$system_conf" ]; then
    system_conf=/etc/firebird/3.0
    [ -f "$system_conf/firebird.conf" ] || system_conf=$system_root
  fi
fi

mkdir -p "$root/intl" "$root/lock" "$udf_dir" "$udr_dir"
root=$(cd "$root" && pwd)
udf_dir=$(cd "$udf_dir" && pwd)
udr_dir=$(cd "$udr_dir" && pwd)
if $windows; then
  udf_dir=Z:${udf_dir//\//\\}
  udr_dir=Z:${udr_dir//\//\\}
fi

# Settings are written into a configuration file: a key is one word and a
# value is one line, so nothing a caller passes can add further settings.
keys=(UdfAccess RemoteBindAddress)
values=("Restrict $udf_dir" "127.0.0.1")
for kv in "${settings[@]}"; do
  key=${kv%%=*}
  value=${kv#*=}
  if [[ $kv != *=* || ! $key =~ ^[A-Za-z][A-Za-z0-9_]*$ || $value == *$'\n'* ]]; then
    echo "root.sh: bad setting '$kv' (want KEY=VALUE on one line)" >&2
    exit 2
  fi
  keys+=("$key")
  values+=("$value")
done

# firebird.conf: the system's file with every active line for one of our
# keys commented out, then our settings. A later --set of the same key wins
# because the engine reads the last occurrence.
sed_args=()
for key in "${keys[@]}"; do
  sed_args+=(-e "s/^[[:space:]]*${key}[[:space:]]*=/#&/I")
done
conf=$root/firebird.conf
sed "${sed_args[@]}" "$system_conf/firebird.conf" > "$conf.tmp"
{
  printf '\n# Private root made by tools/firebird/root.sh\n'
  for i in "${!keys[@]}"; do
    printf '%s = %s\n' "${keys[$i]}" "${values[$i]}"
  done
} >> "$conf.tmp"
mv "$conf.tmp" "$conf"

# plugins.conf: the system's file with the UDR module folder replaced. Read
# line by line so that no character of the folder's name is interpreted.
# Series before 3.0 have no plugins (and no UDR).
if [ -f "$system_conf/plugins.conf" ]; then
  while IFS= read -r line || [ -n "$line" ]; do
    if [[ $line =~ ^([[:space:]]*path[[:space:]]*=) ]]; then
      line="${BASH_REMATCH[1]} $udr_dir"
    fi
    printf '%s\n' "$line"
  done < "$system_conf/plugins.conf" > "$root/plugins.conf.tmp"
  mv "$root/plugins.conf.tmp" "$root/plugins.conf"
fi
$tree && exit 0
cp "$system_root/firebird.msg" "$root/firebird.msg"
# Debian links intl/fbintl.conf to its /etc folder by an absolute name,
# which for a model inside another root points outside it.
intl_conf=$system_root/intl/fbintl.conf
[ -e "$intl_conf" ] || intl_conf=$system_conf/fbintl.conf
cp -L "$intl_conf" "$system_root/intl/libfbintl.so" "$root/intl/"

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs quarvel's modules into a Firebird installation, declares the
# functions in a database, and takes it all out again.
#
#   scripts/install-firebird.sh show      [WHERE]
#   scripts/install-firebird.sh install   [WHERE] MODULES [DECLARE]
#   scripts/install-firebird.sh declare   [WHERE] DECLARE
#   scripts/install-firebird.sh drop      [WHERE] DECLARE
#   scripts/install-firebird.sh uninstall [WHERE] [DECLARE]
#
# show       prints the installation found: version, folders, UdfAccess.
# install    copies the modules (files, never links; mode 644) into the
#            folders the server loads them from, creating plugins/udr if it
#            is missing. Only for the legacy module quarvel.so it also sets
#            UdfAccess in firebird.conf, after keeping a copy of the file
#            as firebird.conf.quarvel-saved; the server reads that setting
#            when it starts, so restart it before the legacy functions are
#            called. What it did is written to quarvel-install.txt beside
#            firebird.conf, for uninstall.
# declare    runs sql/quarvel-udr.sql or sql/quarvel-udf.sql on a database;
# drop       its drop script, sql/quarvel-udr-drop.sql or quarvel-udf-drop.sql.
# uninstall  runs the matching drop script on the database, if one is
#            given, then removes what install put there and restores the
#            UdfAccess lines of firebird.conf as they were.
#
# WHERE (default: $FIREBIRD, else the one installation found among
# /opt/firebird, the Firebird project's own installer's, and Debian's
# /usr/lib/<multiarch>/firebird/<version>):
#   --root DIR      the Firebird root, the folder with firebird.conf
#                   (/opt/firebird, /usr/lib/x86_64-linux-gnu/firebird/3.0)
#   --destdir DIR   every path of the installation lies below DIR (a staged
#                   copy of a system's folders); also $DESTDIR
# MODULES (at least one):
#   --build DIR     the modules of a build tree: DIR/quarvel.so and
#                   DIR/libquarvel_udr.so, each where the server runs it
#                   (Firebird 2.5 has no UDR; 6.0 runs no legacy function)
#   --legacy FILE   the legacy module quarvel.so
#   --udr FILE      the UDR module libquarvel_udr.so
# DECLARE:
#   --database DB   a database path, or a server's database such as
#                   localhost:/var/lib/firebird/3.0/data/app.fdb
#   --sql udr|legacy  which declarations (default: udr when the UDR module
#                   is installed, else legacy)
#   --user NAME     passed to isql as -u NAME; the password comes, as for
#                   isql, from ISC_PASSWORD (Debian keeps SYSDBA's in
#                   /etc/firebird/<version>/SYSDBA.password)
#
# The declarations run through the installation's own isql (bin/isql in a
# tree, isql-fb on Debian). Run as a user who may write the installation's
# folders (root, for the system's).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
readonly sql_dir=$here/../sql
readonly record_name=quarvel-install.txt
readonly saved_suffix=.quarvel-saved
# Lines of firebird.conf that install commented out start with this; the
# line it adds follows the marker line.
readonly off_prefix='#quarvel# '
readonly marker='# quarvel-install: the next line is quarvel'"'"'s; scripts/install-firebird.sh uninstall removes it'

usage() { sed -n '2,/^set -euo/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//' >&2; exit 2; }
die() { echo "install-firebird: $*" >&2; exit 1; }
say() { echo "install-firebird: $*"; }

[ $# -ge 1 ] || usage
command=$1
shift
case $command in show|install|declare|drop|uninstall) ;; -h|--help) usage ;; *) usage ;; esac

root='' destdir=${DESTDIR:-} build='' legacy_file='' udr_file='' database='' sql='' user=''
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || usage
  case $1 in
    --root) root=$2 ;;
    --destdir) destdir=$2 ;;
    --build) build=$2 ;;
    --legacy) legacy_file=$2 ;;
    --udr) udr_file=$2 ;;
    --database) database=$2 ;;
    --sql) sql=$2 ;;
    --user) user=$2 ;;
    *) usage ;;
  esac
  shift 2
done
case $sql in ''|udr|legacy) ;; *) die "--sql is udr or legacy, not '$sql'" ;; esac
if [ -n "$destdir" ]; then
  [ -d "$destdir" ] || die "--destdir $destdir is not a folder"
  destdir=$(cd "$destdir" && pwd)
  [ "$destdir" != / ] || destdir=''
fi

# --- the installation -------------------------------------------------------

# The path on this machine of PATH, a path of the installation.
here_path() { printf '%s%s' "$destdir" "$1"; }

# PATH with every . and .. and repeated / taken out (no link is followed).
normal_path() {
  local part out=()
  local IFS=/
  for part in $1; do
    case $part in
      ''|.) ;;
      ..) [ ${#out[@]} -eq 0 ] || unset 'out[${#out[@]}-1]' ;;
      *) out+=("$part") ;;
    esac
  done
  printf '/%s' "${out[*]}"
}

# The file that PATH (of the installation) names once its links are
# followed, as a path of the installation: links below --destdir point to
# the installation's absolute paths (Debian links firebird.conf to /etc).
resolve() {
  local path=$1 target i
  for ((i = 0; i < 40; i++)); do
    [ -L "$(here_path "$path")" ] || { printf '%s\n' "$path"; return; }
    target=$(readlink "$(here_path "$path")")
    case $target in
      /*) path=$(normal_path "$target") ;;
      *) path=$(normal_path "$(dirname "$path")/$target") ;;
    esac
  done
  die "$1: too many symbolic links"
}

# Finds the installation: fb_root, fb_series (2.5, 3.0, ...), fb_debian
# (yes for Debian's packages), fb_conf (firebird.conf, links followed),
# fb_udf_dir and fb_udr_dir (where the modules go; no UDR folder on 2.5).
find_installation() {
  local candidates=() c
  if [ -z "$root" ] && [ -n "${FIREBIRD:-}" ]; then root=$FIREBIRD; fi
  if [ -z "$root" ]; then
    for c in /opt/firebird "$(here_path /usr/lib)"/*/firebird/[0-9].[0-9]; do
      c=${c#"$destdir"}
      if [ -e "$(here_path "$c/firebird.conf")" ] || [ -L "$(here_path "$c/firebird.conf")" ]; then
        candidates+=("$c")
      fi
    done
    case ${#candidates[@]} in
      0) die "no Firebird installation found${destdir:+ below $destdir} (looked for /opt/firebird and /usr/lib/<multiarch>/firebird/<version>); name its folder, the one with firebird.conf, with --root DIR" ;;
      1) root=${candidates[0]} ;;
      *) die "several Firebird installations: ${candidates[*]}; choose one with --root DIR" ;;
    esac
  fi
  case $root in
    /*) ;;
    *) [ -z "$destdir" ] || die "--root $root: below --destdir, give the root's absolute path on the target system"
      [ -d "$root" ] || die "--root $root is not a folder"
      root=$(cd "$root" && pwd) ;;
  esac
  fb_root=$(normal_path "$root")
  [ -d "$(here_path "$fb_root")" ] || die "$(here_path "$fb_root") does not exist"
  fb_conf=$(resolve "$fb_root/firebird.conf")
  [ -f "$(here_path "$fb_conf")" ] \
    || die "$(here_path "$fb_root") has no firebird.conf${destdir:+ (links followed below $destdir)}: --root names the Firebird root, the folder with firebird.conf, bin/ and plugins/"

  fb_debian=no
  fb_series=''
  if [[ $fb_root =~ ^/usr/lib/[^/]+/firebird/([0-9]\.[0-9])$ ]]; then
    fb_debian=yes
    fb_series=${BASH_REMATCH[1]}
  else
    # A tree names its security database after its major version.
    for c in 2 3 4 5 6 7 8 9; do
      if [ -e "$(here_path "$fb_root/security$c.fdb")" ]; then
        fb_series=$c.0
        [ "$c" != 2 ] || fb_series=2.5
      fi
    done
    [ -n "$fb_series" ] || die "cannot tell which Firebird $fb_root is (it holds no security<version>.fdb)"
  fi
  case $fb_series in 2.5|3.0|4.0|5.0|6.0) ;;
    *) die "Firebird $fb_series in $fb_root: this script knows 2.5, 3.0, 4.0, 5.0 and 6.0" ;;
  esac
  fb_udf_dir=$fb_root/UDF
  fb_udr_dir=''
  [ "$fb_series" = 2.5 ] || fb_udr_dir=$(udr_folder)
  record=$(dirname "$fb_conf")/$record_name
}

# The folder that the UDR plugin loads modules from: the path of
# UDR_config in plugins.conf (default $(dir_plugins)/udr).
udr_folder() {
  local conf path=''
  conf=$(here_path "$(resolve "$fb_root/plugins.conf")")
  if [ -f "$conf" ]; then
    path=$(awk '
      /^[[:space:]]*Config[[:space:]]*=[[:space:]]*UDR_config/ { inside = 1 }
      inside && /^[[:space:]]*path[[:space:]]*=/ { sub(/^[^=]*=[[:space:]]*/, ""); sub(/[[:space:]]*$/, ""); print; exit }
      inside && /}/ { inside = 0 }' "$conf")
  fi
  # shellcheck disable=SC2016 # Firebird's own $(...) macros, not shell
  [ -n "$path" ] || path='$(dir_plugins)/udr'
  # shellcheck disable=SC2016
  path=${path//'$(dir_plugins)'/$fb_root/plugins}
  # shellcheck disable=SC2016
  path=${path//'$(root)'/$fb_root}
  case $path in /*) ;; *) path=$fb_root/$path ;; esac
  normal_path "$path"
}

# The installation's isql, as a command in the array isql.
find_isql() {
  if [ "$fb_debian" = yes ]; then
    command -v isql-fb > /dev/null || die "isql-fb is missing (Debian package firebird$fb_series-utils)"
    isql=(isql-fb)
  else
    [ -x "$(here_path "$fb_root/bin/isql")" ] || die "$(here_path "$fb_root/bin/isql") is missing"
    # The tree's own libraries, not those of another Firebird on the path.
    isql=(env -u LD_LIBRARY_PATH "FIREBIRD=$(here_path "$fb_root")" "$(here_path "$fb_root/bin/isql")")
  fi
}

# How to restart the server of this installation, for the messages: the
# systemd unit or init script that starts a program of its tree, as the
# Firebird project's installers of 2.5 to 6.0 leave one or the other (their
# names differ between versions and server modes), else words only.
restart_hint() {
  local unit
  if [ "$fb_debian" = yes ]; then
    echo "restart the server (systemctl restart firebird$fb_series)"
    return
  fi
  if command -v systemctl > /dev/null; then
    for unit in $(systemctl list-unit-files --no-legend 'firebird*' 2> /dev/null | awk '{print $1}'); do
      if systemctl cat "$unit" 2> /dev/null | grep -q "^ExecStart=.*$fb_root/"; then
        echo "restart the server (systemctl restart $unit)"
        return
      fi
    done
  fi
  if [ -f /etc/init.d/firebird ] && grep -qF "$fb_root" /etc/init.d/firebird; then
    echo "restart the server (/etc/init.d/firebird restart)"
    return
  fi
  echo "restart the server that runs from $fb_root (no systemd unit or init script here starts it: restart it the way it was started)"
}

# --- firebird.conf ------------------------------------------------------------

# The value of the active UdfAccess line of firebird.conf (the last one),
# or the engine's default when there is none.
udf_access_now() {
  local value
  value=$(sed -n 's/^[[:space:]]*UdfAccess[[:space:]]*=[[:space:]]*//Ip' "$(here_path "$fb_conf")" \
    | tail -1 | sed 's/[[:space:]]*$//')
  if [ -z "$value" ]; then
    # 2.5 allows its UDF folder unless told otherwise; 3.0 and later none.
    if [ "$fb_series" = 2.5 ]; then value='Restrict UDF'; else value=None; fi
  fi
  printf '%s\n' "$value"
}

# The UdfAccess value that allows the UDF folder as well as what VALUE
# allows, or nothing when VALUE allows it already.
udf_access_with_folder() {
  local value=$1 list entry
  # shellcheck disable=SC2001 # a pattern of classes, clearer in sed
  case $value in
    [Ff]ull) return ;;
    [Rr]estrict*)
      list=$(sed 's/^[Rr]estrict[[:space:]]*//' <<< "$value")
      local IFS=';'
      for entry in $list; do
        entry=$(sed 's/^[[:space:]]*//; s/[[:space:]]*$//' <<< "$entry")
        case $entry in UDF|"$fb_udf_dir"|"$fb_udf_dir/") return ;; esac
      done
      printf 'Restrict %s;UDF\n' "$list" ;;
    *) printf 'Restrict UDF\n' ;;
  esac
}

# Lets the engine load quarvel.so from the UDF folder: every active
# UdfAccess line commented out with a mark, the new value appended after a
# marker line. The old file is kept beside it first.
allow_udf_folder() {
  local conf old new eol=''
  conf=$(here_path "$fb_conf")
  old=$(udf_access_now)
  new=$(udf_access_with_folder "$old")
  if [ -z "$new" ]; then
    say "firebird.conf allows the UDF folder already (UdfAccess = $old); left as it is"
    return
  fi
  if grep -qxF "$marker" "$conf"; then
    die "$fb_conf has a quarvel UdfAccess line that $record does not list: delete it and the marker line before it, and take '$off_prefix' off the lines that start with it"
  fi
  cp -p "$conf" "$conf$saved_suffix"
  record_line saved "$fb_conf$saved_suffix"
  # A last line without its end of line gets one; uninstall takes it off.
  if [ -s "$conf" ] && [ -n "$(tail -c 1 "$conf")" ]; then
    eol=$'\n'
    record_line eol-added "$fb_conf"
  fi
  {
    sed "s/^[[:space:]]*UdfAccess[[:space:]]*=/$off_prefix&/I" "$conf"
    printf '%s%s\nUdfAccess = %s\n' "$eol" "$marker" "$new"
  } > "$conf.quarvel-new"
  # Written over the old contents, so the file keeps its owner and mode.
  cat "$conf.quarvel-new" > "$conf"
  rm -f "$conf.quarvel-new"
  record_line conf "$fb_conf"
  say "firebird.conf: UdfAccess = $new (it was $old); the old file is kept as $fb_conf$saved_suffix"
  conf_changed=yes
}

# Undoes allow_udf_folder: the marker and its line go, the marked lines
# come back; the saved copy goes too when the file is the same again.
restore_conf() {
  local conf saved
  conf=$(here_path "$fb_conf")
  saved=$(here_path "$fb_conf$saved_suffix")
  if ! grep -qxF "$marker" "$conf"; then
    say "firebird.conf no longer holds quarvel's UdfAccess line; left as it is (the file before install: $fb_conf$saved_suffix)"
    return
  fi
  awk -v marker="$marker" -v prefix="$off_prefix" '
    skip { skip = 0; next }
    $0 == marker { skip = 1; next }
    index($0, prefix) == 1 { print substr($0, length(prefix) + 1); next }
    { print }' "$conf" > "$conf.quarvel-new"
  if recorded eol-added | grep -qxF "$fb_conf"; then
    truncate -s -1 "$conf.quarvel-new"
  fi
  cat "$conf.quarvel-new" > "$conf"
  rm -f "$conf.quarvel-new"
  if cmp -s "$conf" "$saved"; then
    rm -f "$saved"
    say "firebird.conf: UdfAccess restored ($(udf_access_now))"
  else
    say "firebird.conf: UdfAccess restored ($(udf_access_now)); other lines changed since install, so $fb_conf$saved_suffix stays for you to compare"
  fi
}

# --- the record -------------------------------------------------------------
# quarvel-install.txt beside firebird.conf: one "KIND PATH" line for each
# thing install did (file: a module copied; dir: a folder created; conf,
# saved, eol-added: firebird.conf changed, its copy, an end of line added).

record_line() {
  local file
  file=$(here_path "$record")
  if [ ! -f "$file" ]; then
    printf '# What scripts/install-firebird.sh of quarvel put here; its uninstall reads it.\n' > "$file"
  fi
  grep -qxF "$1 $2" "$file" || printf '%s %s\n' "$1" "$2" >> "$file"
}

# The paths recorded with KIND, one a line.
recorded() {
  local file
  file=$(here_path "$record")
  [ -f "$file" ] || return 0
  sed -n "s/^$1 //p" "$file"
}

# --- modules ----------------------------------------------------------------

# Creates DIR and its missing parents, each recorded for uninstall.
make_folder() {
  local d=$1 missing=()
  while [ ! -d "$(here_path "$d")" ]; do
    missing=("$d" "${missing[@]}")
    d=$(dirname "$d")
  done
  for d in "${missing[@]}"; do
    mkdir -m 755 "$(here_path "$d")"
    record_line dir "$d"
  done
}

# Copies the module FILE into DIR as NAME. A file there that install did
# not put there is someone else's (the Debian package's, say): refused.
install_module() {
  local file=$1 dir=$2 name=$3 target=$2/$3
  [ -f "$file" ] || die "$file: no such module file"
  if [ -e "$(here_path "$target")" ] || [ -L "$(here_path "$target")" ]; then
    recorded file | grep -qxF "$target" \
      || die "$target exists, and this script did not put it there (a package's? dpkg -S $target); remove it, or the package, first"
  fi
  make_folder "$dir"
  # install(1) removes the old file before it writes: a server that has the
  # old module loaded keeps its copy, and a link becomes a file of its own
  # (the engine refuses modules that are links).
  install -m 644 "$file" "$(here_path "$target")" \
    || die "cannot write $target: run as root, or as the owner of $fb_root"
  record_line file "$target"
  say "copied $file to $target"
}

# The modules to install, from the options: legacy and udr (files or empty).
choose_modules() {
  legacy=$legacy_file udr=$udr_file
  if [ -n "$build" ]; then
    [ -d "$build" ] || die "--build $build is not a folder"
    [ -n "$legacy" ] || [ ! -f "$build/quarvel.so" ] || legacy=$build/quarvel.so
    [ -n "$udr" ] || [ ! -f "$build/libquarvel_udr.so" ] || udr=$build/libquarvel_udr.so
    [ -n "$legacy$udr" ] || die "$build holds neither quarvel.so nor libquarvel_udr.so: build them first (cmake --build $build)"
    if [ "$fb_series" = 6.0 ] && [ -z "$legacy_file" ] && [ -n "$legacy" ]; then
      say "quarvel.so left out: Firebird 6.0 runs no legacy external function"
      legacy=''
    fi
    if [ "$fb_series" = 2.5 ] && [ -z "$udr_file" ] && [ -n "$udr" ]; then
      say "libquarvel_udr.so left out: Firebird 2.5 has no UDR"
      udr=''
    fi
  fi
  [ -n "$legacy$udr" ] || die "name the modules to install: --build DIR, --legacy FILE or --udr FILE"
  if [ -n "$legacy" ] && [ "$fb_series" = 6.0 ]; then
    die "Firebird 6.0 runs no legacy external function (a call crashes the engine): install the UDR module (--udr) and declare it with --sql udr"
  fi
  if [ -n "$udr" ] && [ "$fb_series" = 2.5 ]; then
    die "Firebird 2.5 has no UDR: install the legacy module only (--legacy)"
  fi
  return 0
}

# Firebird 4.0 and later load no legacy module without libib_util.
check_ib_util() {
  local lib
  case $fb_series in 2.5|3.0) return ;; esac
  for lib in "$(here_path "$fb_root/lib")"/libib_util.so "$(here_path /usr/lib)"/*/libib_util.so; do
    [ -e "$lib" ] && return
  done
  say "warning: no libib_util.so found; Firebird $fb_series calls no legacy function without it (Debian package libib-util)"
}

# --- declarations -------------------------------------------------------------

# The interface to declare or drop: --sql, else udr where the UDR module is
# installed.
chosen_sql() {
  if [ -n "$sql" ]; then
    printf '%s\n' "$sql"
  elif [ -n "$fb_udr_dir" ] && [ -f "$(here_path "$fb_udr_dir/libquarvel_udr.so")" ]; then
    echo udr
  else
    echo legacy
  fi
}

# Runs the SQL script NAME (in sql/) on the database with the
# installation's isql; prints its output. Returns isql's status.
run_script() {
  local name=$1 args=(-q -b)
  find_isql
  [ -z "$user" ] || args+=(-u "$user")
  "${isql[@]}" "${args[@]}" -i "$sql_dir/$name" "$database" 2>&1
}

declare_functions() {
  local which out script
  which=$(chosen_sql)
  [ "$which" != legacy ] || [ "$fb_series" != 6.0 ] \
    || die "Firebird 6.0 runs no legacy external function: declare the UDR functions (--sql udr)"
  [ "$which" != udr ] || [ "$fb_series" != 2.5 ] || die "Firebird 2.5 has no UDR: declare the legacy functions (--sql legacy)"
  script=quarvel-udr.sql
  [ "$which" = udr ] || script=quarvel-udf.sql
  if out=$(run_script "$script"); then
    printf '%s\n' "$out"
    say "declared the $which functions in $database (sql/$script)"
    return
  fi
  printf '%s\n' "$out" >&2
  if grep -qi 'already exists\|attempt to store duplicate' <<< "$out"; then
    die "$database has the functions already; drop them first (uninstall --database, or sql/${script%.sql}-drop.sql)"
  fi
  if [ "$which" = legacy ]; then
    die "sql/$script failed on $database. If firebird.conf changed just now, the server has not read it yet: $(restart_hint); the declarations made so far are committed, so check with SELECT GetRandom(100) FROM RDB\$DATABASE before declaring again"
  fi
  die "sql/$script failed on $database (see above)"
}

drop_functions() {
  local which out script
  which=$(chosen_sql)
  script=quarvel-udr-drop.sql
  [ "$which" = udr ] || script=quarvel-udf-drop.sql
  if ! out=$(run_script "$script"); then
    printf '%s\n' "$out" >&2
    [ "$command" != uninstall ] || die "sql/$script failed on $database; nothing was uninstalled"
    die "sql/$script failed on $database"
  fi
  say "dropped the $which functions from $database (sql/$script)"
}

# --- commands -----------------------------------------------------------------

show() {
  echo "Firebird $fb_series in $fb_root${destdir:+ (below $destdir)}$([ "$fb_debian" = yes ] && echo ", Debian's package")"
  echo "  firebird.conf  $fb_conf (UdfAccess = $(udf_access_now))"
  echo "  legacy module  $fb_udf_dir/quarvel.so$([ "$fb_series" = 6.0 ] && echo ' (not run by 6.0)')"
  if [ -n "$fb_udr_dir" ]; then echo "  UDR module     $fb_udr_dir/libquarvel_udr.so"; else echo "  UDR module     none (2.5 has no UDR)"; fi
  if [ -f "$(here_path "$record")" ]; then
    echo "  installed      $(recorded file | tr '\n' ' ')(record: $record)"
  else
    echo "  installed      nothing by this script"
  fi
}

do_install() {
  local legacy udr
  conf_changed=no
  choose_modules
  say "installing into Firebird $fb_series in $fb_root${destdir:+ (below $destdir)}"
  if [ -n "$udr" ]; then
    install_module "$udr" "$fb_udr_dir" libquarvel_udr.so
  fi
  if [ -n "$legacy" ]; then
    install_module "$legacy" "$fb_udf_dir" quarvel.so
    recorded conf | grep -qxF "$fb_conf" || allow_udf_folder
    check_ib_util
  fi
  local again="$0 declare${destdir:+ --destdir $destdir} --root $fb_root --database DB"
  if [ -n "$database" ]; then
    declare_functions
  elif [ "$conf_changed" = yes ]; then
    say "next: $(restart_hint), then declare the functions: $again"
  else
    say "next: declare the functions: $again"
  fi
}

do_uninstall() {
  local path dirs=()
  [ -f "$(here_path "$record")" ] || die "nothing to uninstall: $record does not exist (this script installed nothing in $fb_root)"
  [ -z "$database" ] || drop_functions
  while IFS= read -r path; do
    rm -f "$(here_path "$path")"
    say "removed $path"
  done < <(recorded file)
  if recorded conf | grep -qxF "$fb_conf"; then restore_conf; fi
  # Folders last, the deepest first, and only when empty.
  mapfile -t dirs < <(recorded dir | sort -r)
  for path in "${dirs[@]}"; do
    if rmdir "$(here_path "$path")" 2> /dev/null; then
      say "removed the folder $path"
    else
      say "kept the folder $path: it holds other files"
    fi
  done
  rm -f "$(here_path "$record")"
  say "uninstalled; a running server unloads the modules when it restarts: $(restart_hint)"
}

find_installation
case $command in
  show) show ;;
  install) do_install ;;
  declare|drop) [ -n "$database" ] || die "$command needs --database DB"
    if [ "$command" = declare ]; then declare_functions; else drop_functions; fi ;;
  uninstall) do_uninstall ;;
esac

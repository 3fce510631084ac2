# shellcheck shell=bash
# Sourced by every script that runs Windows programs under Wine: the X
# display, the Wine prefixes and the cleanup at exit, written once. Sourcing
# it only defines functions; each script calls the ones it needs.
#
#   session_wine_env                    Wine's quiet defaults, unless set
#   session_xvfb_run SIZE CMD...        no display: exec CMD under xvfb-run
#   session_display FIRST LAST [SIZE]   no display: a private Xvfb from here on
#   session_free_display FIRST LAST     prints the first free display number
#   session_xvfb N [SIZE]               starts Xvfb :N and exports DISPLAY
#   session_scratch NAME                a scratch folder $work under build/
#   session_prefix DIR [ARCH]           creates the Wine prefix DIR once
#   session_prefix_unmanaged DIR [WINE] windows drawn by Wine, no manager
#   session_prefix_winver DIR VERSION   the prefix's Windows version
#   session_keep_server DIR             a wineserver for DIR until the end
#
# What these start or make is undone by session_end, the EXIT trap they
# install: the loader still running as $loader_pid (set by the script), the
# wineservers kept, the Xvfb and the scratch folder. The functions work under
# set -e and set -u alike.

session_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
session_xvfb_pid=
session_scratch_dir=
session_servers=()

session_end() {
  if [ -n "${loader_pid:-}" ] && kill -0 "$loader_pid" 2>/dev/null; then
    kill "$loader_pid" 2>/dev/null || true
    wait "$loader_pid" 2>/dev/null || true
  fi
  local p
  for p in "${session_servers[@]}"; do
    WINEPREFIX=$p wineserver -k 2>/dev/null || true
  done
  if [ -n "$session_xvfb_pid" ]; then kill "$session_xvfb_pid" 2>/dev/null || true; fi
  if [ -n "$session_scratch_dir" ]; then rm -rf "$session_scratch_dir"; fi
  return 0
}

session_trap() {
  trap session_end EXIT
}

# Without these a new prefix can hang on an installer dialog for Gecko or
# Mono, and every Wine process prints its fixme lines.
session_wine_env() {
  export WINEDEBUG=${WINEDEBUG:--all}
  export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
}

# session_xvfb_run SIZE CMD...: without a display, replaces this process by
# CMD under xvfb-run (a free display from 99 on, gone when CMD ends); with
# one, returns. A script passes "$0" "$@" to run itself again there.
session_xvfb_run() {
  if [ -z "${DISPLAY:-}" ]; then
    local size=$1
    shift
    exec xvfb-run -a -s "-screen 0 $size" "$@"
  fi
}

session_free_display() { # FIRST LAST
  local n
  for n in $(seq "$1" "$2"); do
    if [ ! -e /tmp/.X11-unix/X$n ] && [ ! -e /tmp/.X$n-lock ]; then
      echo "$n"
      return 0
    fi
  done
  echo "no free X display in :$1 to :$2" >&2
  return 1
}

session_xvfb() { # N [SIZE]
  Xvfb ":$1" -screen 0 "${2:-1280x1024x24}" -nolisten tcp >/dev/null 2>&1 &
  session_xvfb_pid=$!
  session_trap
  export DISPLAY=:$1
  sleep 1
}

# session_display FIRST LAST [SIZE]: without a display, a private Xvfb on the
# first free display from FIRST to LAST, for this script and its children.
# Scripts that may run side by side take different ranges.
session_display() {
  if [ -z "${DISPLAY:-}" ]; then
    local n
    n=$(session_free_display "$1" "$2") || return 1
    session_xvfb "$n" "${3:-}"
  fi
}

session_scratch() { # NAME
  mkdir -p "$session_root/build"
  session_scratch_dir=$(mktemp -d "$session_root/build/$1.XXXXXX")
  # shellcheck disable=SC2034 # the scripts' own name for it
  work=$session_scratch_dir
  session_trap
}

# session_prefix DIR [ARCH]: creates the prefix DIR (WINEARCH ARCH, win32 or
# win64; without it the environment's) if it does not exist. Scripts and
# tests that share a prefix take DIR.lock in turn. No Wine process may keep
# a lock descriptor (8 and 9 are the ones used): the wineserver it starts
# would hold the lock as long as it lives.
session_prefix() {
  local dir=$1 arch=${2:-}
  mkdir -p "$(dirname "$dir")"
  (
    flock 9
    if [ ! -f "$dir/system.reg" ]; then
      export WINEPREFIX=$dir
      if [ -n "$arch" ]; then export WINEARCH=$arch; fi
      WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i >/dev/null 2>&1 8>&- 9>&-
      wineserver -w 8>&- 9>&-
    fi
  ) 9>"$dir.lock"
}

# Windows left to Wine, not to an X window manager (there is none on Xvfb):
# Wine then draws the title bars itself and does not wait two seconds for a
# manager to take each closed window down. Once per prefix.
session_prefix_unmanaged() { # DIR [WINE]
  local dir=$1 wine=${2:-wine}
  (
    flock 9
    if [ ! -f "$dir/.plinsor-unmanaged" ]; then
      WINEPREFIX=$dir "$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f \
        >/dev/null 2>&1 8>&- 9>&- && touch "$dir/.plinsor-unmanaged"
    fi
  ) 9>"$dir.lock"
  return 0
}

# session_prefix_winver DIR VERSION: sets the Windows version of the whole
# prefix (winxp, win10, ...) once; fails if it could not be set.
session_prefix_winver() {
  local dir=$1 ver=$2
  (
    flock 9
    if [ ! -f "$dir/.plinsor-$ver" ]; then
      WINEPREFIX=$dir winecfg -v "$ver" >/dev/null 2>&1 8>&- 9>&- &&
        WINEPREFIX=$dir wineserver -w 8>&- 9>&- && touch "$dir/.plinsor-$ver"
    fi
  ) 9>"$dir.lock"
  [ -f "$dir/.plinsor-$ver" ]
}

# A wineserver that stays up until session_end, so that the many short Wine
# processes of a test run do not each start one.
session_keep_server() { # DIR
  WINEPREFIX=$1 wineserver -p 2>/dev/null 8>&- 9>&- || true # already running is fine
  session_servers+=("$1")
  session_trap
}

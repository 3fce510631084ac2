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
#   session_start_xvfb FIRST LAST [SIZE] starts an Xvfb: $session_xvfb_n
#   session_scratch NAME                a scratch folder $work under build/
#   session_prefix DIR [ARCH]           creates the Wine prefix DIR once
#   session_template DIR                the prefix later 64-bit prefixes copy
#   session_prefix_unmanaged DIR [WINE] windows drawn by Wine, no manager
#   session_prefix_winver DIR VERSION   the prefix's Windows version
#   session_keep_server DIR             a wineserver for DIR until the end
#   wait_for SECS CMD...                polls CMD until it holds, SECS at most
#   process_gone PID                    the process has ended
#
# What these start or make is undone by session_end, the EXIT trap they
# install, after a script's own session_end_hook when it defines one: the
# loader still running as $loader_pid (set by the script), the wineservers
# kept, the Xvfb and the scratch folder. The functions work under
# set -e and set -u alike.

session_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
session_xvfb_pids=()
session_xvfb_n=
session_scratch_dir=
session_servers=()

# Polls the command every 0.1 s until it holds, for at most secs: the wait
# for a state, never a guess of how long it takes. 1 when it never held.
wait_for() { # secs command...
  local secs=$1 i
  shift
  for ((i = 0; i < secs * 10; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  "$@"
}

process_gone() { ! kill -0 "$1" 2>/dev/null; } # pid

session_end() {
  # A script's own last words (tools/lib/lanes.sh), before anything goes.
  if declare -F session_end_hook >/dev/null; then session_end_hook; fi
  if [ -n "${loader_pid:-}" ] && kill -0 "$loader_pid" 2>/dev/null; then
    kill "$loader_pid" 2>/dev/null || true
    wait "$loader_pid" 2>/dev/null || true
  fi
  local p
  for p in "${session_servers[@]}"; do
    WINEPREFIX=$p wineserver -k 2>/dev/null || true
  done
  for p in "${session_xvfb_pids[@]}"; do kill "$p" 2>/dev/null || true; done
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

# session_start_xvfb FIRST LAST [SIZE]: starts an Xvfb on the first display
# from FIRST to LAST that it can take (scripts running side by side may race
# for one: the loser takes the next) and waits until it takes connections.
# Its number in $session_xvfb_n; the server is ended by session_end.
session_start_xvfb() {
  local n=$1 last=$2 size=${3:-1280x1024x24} pid i
  while [ "$n" -le "$last" ]; do
    n=$(session_free_display "$n" "$last") || return 1
    Xvfb ":$n" -screen 0 "$size" -nolisten tcp >/dev/null 2>&1 8>&- 9>&- &
    pid=$!
    for ((i = 0; i < 200; i++)); do
      kill -0 "$pid" 2>/dev/null || break # the display was taken first
      # Ready, and ours: the lock names this server, not one that came first.
      if [ -e "/tmp/.X11-unix/X$n" ] && [ "$(tr -d ' \n' <"/tmp/.X$n-lock" 2>/dev/null)" = "$pid" ] &&
         xdpyinfo -display ":$n" >/dev/null 2>&1; then
        session_xvfb_pids+=("$pid")
        session_xvfb_n=$n
        return 0
      fi
      sleep 0.05
    done
    kill "$pid" 2>/dev/null
    n=$((n + 1))
  done
  echo "no X display could be started in :$1 to :$last" >&2
  return 1
}

session_xvfb() { # N [SIZE]
  session_start_xvfb "$1" "$1" "${2:-}" || return 1
  session_trap
  export DISPLAY=:$session_xvfb_n
}

# session_display FIRST LAST [SIZE]: without a display, a private Xvfb on the
# first free display from FIRST to LAST, for this script and its children.
session_display() {
  if [ -z "${DISPLAY:-}" ]; then
    session_start_xvfb "$1" "$2" "${3:-}" || return 1
    session_trap
    export DISPLAY=:$session_xvfb_n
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
# With PLINSOR_WINE_TEMPLATE naming a 64-bit prefix that no Wine process
# uses, a new 64-bit prefix is a copy of it, made in a second instead of a
# Wine start-up: the libraries hard-linked, and what Wine writes into (the
# registry, the .ini files, the users' and ProgramData folders) copied. A
# script that puts a file into a prefix removes the old one first.
session_prefix() {
  local dir=$1 arch=${2:-} template=${PLINSOR_WINE_TEMPLATE:-}
  mkdir -p "$(dirname "$dir")"
  (
    flock 9
    if [ ! -f "$dir/system.reg" ]; then
      if [ -n "$template" ] && [ "$template" != "$dir" ] && [ -f "$template/system.reg" ] &&
         [ "${arch:-${WINEARCH:-win64}}" = win64 ]; then
        # A copy is checked before it counts: once in a fresh tree a copy
        # came out without drive_c/windows ("File exists" from cp), and a
        # prefix without its system folder fails every case that uses it.
        local f try
        for try in 1 2 3; do
          rm -rf "$dir" && cp -al "$template" "$dir" || continue
          while IFS= read -r f; do
            rm -f "$dir/$f" && cp -p "$template/$f" "$dir/$f" || break
          done < <(cd "$template" && find . -maxdepth 1 -name '*.reg' -type f &&
                     find drive_c/users drive_c/ProgramData -type f 2>/dev/null &&
                     find drive_c/windows -maxdepth 1 -iname '*.ini' -type f)
          if [ -d "$dir/drive_c/windows/system32" ] && [ -f "$dir/system.reg" ]; then return 0; fi
          echo "session_prefix: the copy of $template in $dir came out incomplete (try $try)" >&2
        done
        rm -rf "$dir"
        return 1
      fi
      export WINEPREFIX=$dir
      if [ -n "$arch" ]; then export WINEARCH=$arch; fi
      WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i >/dev/null 2>&1 8>&- 9>&-
      wineserver -w 8>&- 9>&-
    fi
  ) 9>"$dir.lock"
}

# session_template DIR: DIR made the template of every further 64-bit
# prefix (see session_prefix), its windows left to Wine.
session_template() {
  unset PLINSOR_WINE_TEMPLATE
  session_prefix "$1" win64 &&
    session_prefix_unmanaged "$1" &&
    WINEPREFIX=$1 wineserver -w 8>&- 9>&- &&
    export PLINSOR_WINE_TEMPLATE=$1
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

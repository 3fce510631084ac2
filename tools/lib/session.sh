# shellcheck shell=bash
# Sourced by every script that runs Windows programs under Wine: the X
# display, the scratch folder and the cleanup at exit, written once, and
# with them the Wine library (tools/lib/wine.sh: running Windows programs,
# their prefixes, files, window and loaders). Sourcing it only defines
# functions; each script calls the ones it needs.
#
#   session_xvfb_run SIZE CMD...        no display: exec CMD under xvfb-run
#   session_display FIRST LAST [SIZE]   no display: a private Xvfb from here on
#   session_free_display FIRST LAST     prints the first free display number
#   session_xvfb N [SIZE]               starts Xvfb :N and exports DISPLAY
#   session_start_xvfb FIRST LAST [SIZE] starts an Xvfb: $session_xvfb_n
#   session_scratch NAME                a scratch folder $work under build/
#   wait_for SECS CMD...                polls CMD until it holds, SECS at most
#   process_gone PID                    the process has ended
#   fail TEXT...                        "FAIL: TEXT" said and counted in $failures
#
# What these start or make is undone by session_end, the EXIT trap they
# install, after a script's own session_end_hook when it defines one: the
# loaders started with wine_start and the one still running as $loader_pid
# (set by the script), the wineservers kept, the Xvfb and the scratch
# folder. The functions work under set -e and set -u alike.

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

# A failure of a test or check, said and counted; then the script's own
# fail_hook when it defines one (tools/lib/lanes.sh: the case's explanation).
failures=0
fail() { # TEXT...
  echo "FAIL: $*"
  failures=$((failures + 1))
  if declare -F fail_hook >/dev/null; then fail_hook; fi
}

session_end() {
  # A script's own last words (tools/lib/lanes.sh), before anything goes.
  if declare -F session_end_hook >/dev/null; then session_end_hook; fi
  if [ -n "${loader_pid:-}" ] && kill -0 "$loader_pid" 2>/dev/null; then
    kill "$loader_pid" 2>/dev/null || true
    wait "$loader_pid" 2>/dev/null || true
  fi
  if ! wine_quiet; then wine_end_loaders; fi
  local p
  for p in "${session_servers[@]}"; do wine_server_end "$p"; done
  for p in "${session_xvfb_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  if [ -n "$session_scratch_dir" ]; then rm -rf "$session_scratch_dir"; fi
  return 0
}

session_trap() {
  trap session_end EXIT
}

# session_xvfb_run SIZE CMD...: without a display, replaces this process by
# CMD under xvfb-run (a free display from 99 on, gone when CMD ends, never
# reset: session_start_xvfb); with one, returns. A script passes "$0" "$@"
# to run itself again there.
session_xvfb_run() {
  if [ -z "${DISPLAY:-}" ]; then
    local size=$1
    shift
    exec xvfb-run -a -s "-screen 0 $size -noreset" "$@"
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
# Never reset (-noreset): an X server resets when its last client leaves,
# and closes every connection still in its handshake then, so a program
# that connects just as another one ends (a Wine desktop going down as the
# next program's comes up) cannot open the display, and Wine draws nothing.
session_start_xvfb() {
  local n=$1 last=$2 size=${3:-1280x1024x24} pid i
  while [ "$n" -le "$last" ]; do
    n=$(session_free_display "$n" "$last") || return 1
    Xvfb ":$n" -screen 0 "$size" -nolisten tcp -noreset >/dev/null 2>&1 8>&- 9>&- &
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

. "$session_root/tools/lib/wine.sh"

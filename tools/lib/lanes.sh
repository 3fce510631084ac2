# shellcheck shell=bash
# Sourced by the Windows end-to-end scripts (tests/e2e, tests/console) after
# session.sh, with $bin set to the build tree: the lane a case runs in, so
# that cases can run side by side without meeting each other's windows, logs
# or Windows version settings.
#
# ctest hands each case one lane of the resource spec (tests/e2e/lanes.json,
# through CTEST_RESOURCE_GROUP_0_LANES); run otherwise, a case takes lane 0.
# A lane is
#   - a folder, $bin/wine/laneN, with the case's Wine prefixes in it;
#   - a display: the Nth number of PLINSOR_LANE_DISPLAYS; else $DISPLAY for
#     lane 0 and a private Xvfb for the others;
#   - a lock, held from lane_take to the end of the case: cases that share
#     a lane (no resource spec, or a script run by hand) take it in turn;
#   - the loaders its cases started (wine_start, or lane_started), by their
#     Wine process ids: a case starts only once the last one's are gone.
#
#   lane_display          DISPLAY set to the lane's display, if it has one
#   lane_take             waits for the lane, then for its earlier loaders
#   lane_started DIR      the loader about to start writes its process id to DIR/pid
#   lane_wait_loaders     every loader the lane started is gone (30 s, then ended)
#   lane_end_loaders      ends this case's loaders and waits until they are gone
#   lane_explain_later    a failed case ends by printing what explains it

lane=0
if [[ ${CTEST_RESOURCE_GROUP_0_LANES:-} =~ id:([0-9]+) ]]; then lane=${BASH_REMATCH[1]}; fi
lane_dir=$bin/wine/lane$lane
# shellcheck disable=SC2034 # read by wine_start (tools/lib/wine.sh)
wine_loaders_file=$lane_dir.loaders # every loader wine_start starts is the lane's
lane_explain=

lane_display() {
  local displays n
  read -r -a displays <<<"${PLINSOR_LANE_DISPLAYS:-}"
  n=${displays[$lane]:-}
  if [ -n "$n" ]; then
    export DISPLAY=:$n
  elif [ "$lane" != 0 ]; then
    unset DISPLAY # a private one, never lane 0's
  fi
  return 0
}

lane_take() {
  mkdir -p "$lane_dir"
  exec 8>"$lane_dir.lock"
  flock 8
  lane_wait_loaders
}

# The loaders noted in the lane that still run (tools/lib/wine.sh), and
# whether there is none.
lane_running() { wine_running "$lane_dir.loaders"; }
lane_quiet() { wine_quiet "$lane_dir.loaders"; }

lane_wait_loaders() {
  if ! wait_for 30 lane_quiet; then
    local left
    left=$(lane_running)
    echo "lane $lane: loaders of an earlier case still running after 30 s, ended: $left"
    # shellcheck disable=SC2086 # one id a word
    kill -KILL $left 2>/dev/null
    wait_for 30 lane_quiet || return 1
  fi
  : >"$lane_dir.loaders"
}

# For a loader not started with wine_start, which notes its own.
lane_started() { # DIR
  echo "$1" >>"$lane_dir.loaders"
  wine_loaders+=("$1")
}

lane_end_loaders() {
  wine_end_loaders || lane_wait_loaders
}

# What a failed case leaves to read: its last screenshot, the tails of its
# transcripts and logs, and the driver's last answer. Called at its end.
lane_explain_now() {
  [ -n "$lane_explain" ] || return 0
  local shot f
  echo "--- what the failed case left (lane $lane, display ${DISPLAY:-none})"
  shot=${work:-.}/failure.png
  if [ -n "${DISPLAY:-}" ] && import -window root "$shot" 2>/dev/null; then echo "screenshot: $shot"; fi
  for f in $(find "${work:-.}" -maxdepth 2 \( -name 'transcript*.txt' -o -name links.txt -o -name '*.log' \
    -o -name out -o -name err -o -name stdout \) 2>/dev/null | sort); do
    [ -s "$f" ] || continue
    echo "--- tail of $f"
    tail -n 12 "$f" | tr -d '\r'
  done
  if [ -n "${log:-}" ] && [ -s "$log" ]; then
    echo "--- tail of the log $log"
    tail -n 20 "$log" | tr -d '\r'
  fi
  if [ -s "${work:-.}/driver.txt" ]; then
    echo "--- the driver's last answers"
    tail -n 15 "$work/driver.txt"
  fi
  return 0
}

lane_explain_later() {
  lane_explain=1
}
fail_hook() { lane_explain_later; } # every failure of the case (session.sh)

# At the end of the case, whichever way it ends: the explanation, and no
# loader of this case left running.
session_end_hook() {
  lane_explain_now
  if ! wine_quiet; then lane_end_loaders >/dev/null; fi
  return 0
}

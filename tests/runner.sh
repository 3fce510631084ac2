#!/usr/bin/env bash
# runner.sh BUILD_DIR CASE
# The one runner of the Windows cases: the end-to-end cases of the window
# (tests/e2e), the console loader's (tests/console) and the short fault
# campaign's (tests/e2e/rows_campaign.sh). CASE is the ctest name, SET_NAME:
# e2e_upload, console_run, campaign_plinsor_usb.
#
# A case is one or more rows of its set's tables, each a call of `row`:
#
#   row NAME[/LABEL] WHERE SETTINGS STEP ARGS... [/ STEP ARGS...]...
#
#   NAME      the case the row belongs to; a case of several rows runs them
#             in the order of the table, each LABEL in a folder of its own
#             (BUILD_DIR/SET/NAME/LABEL) and naming its failures
#   WHERE     what the row runs in: the set's prefixes and stand-ins (usb,
#             usb32, links, ble for the window; usb, links for the console)
#   SETTINGS  the simulated devices' settings, lines parted by ';': the row's
#             folder is installed with them ("" none); "-" installs nothing
#   STEP      a step word: the set's step_WORD (tests/e2e/steps.sh,
#             tests/console/steps.sh) or a shared one (tools/lib/cases.sh),
#             running the program or checking what it left
#
# For example, a Check of the window over USB with a missing image, which
# must fill the results, write no block and never open the file:
#
#   row check usb "" start absent.bin L=usb / checked / empty new / close / \
#     has transcript ", 0 blocks" / lacks log "Firmware file:"
#
# A new case is one row; a new step word only where no step says it. CMake
# makes a ctest case of every NAME of the tables (cmake/PlinsorRows.cmake).
# The runner holds the case's lane (tools/lib/lanes.sh) from its start to its
# end, prints the case's time and failures, and fails if any step failed.
set -uo pipefail

bin=$(cd "$1" && pwd)
case_name=$2
set_name=${case_name%%_*}
name=${case_name#*_}
src=$(cd "$(dirname "$0")/.." && pwd)
# The program's version, as the build tree was configured with it.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$bin/CMakeCache.txt")
[ -n "$version" ] || { echo "no project version in $bin/CMakeCache.txt"; exit 1; }
# shellcheck disable=SC2034 # the image maker of the steps
mkimage=$src/tools/lib/mkimage.py
. "$src/tools/lib/session.sh"
. "$src/tools/lib/lanes.sh"
. "$src/tools/lib/cases.sh"

work=$bin/$set_name/$name
# shellcheck disable=SC2034 # the loader running, ended by session_end
loader_pid=

# The rows of this case: their words one after the other in row_words, and
# where each row starts and how many words it has.
row_words=()
row_at=()
row_size=()
row() { # NAME[/LABEL] WHERE SETTINGS STEP...
  [ "${1%%/*}" = "$name" ] || return 0
  row_at+=("${#row_words[@]}")
  row_size+=("$#")
  row_words+=("$@")
}

# Runs the steps of one row, parted by "/".
run_steps() { # STEP ARGS... [/ STEP ARGS...]...
  local step=()
  while [ $# -gt 0 ]; do
    if [ "$1" = / ]; then
      run_step "${step[@]}"
      step=()
    else
      step+=("$1")
    fi
    shift
  done
  [ ${#step[@]} -eq 0 ] || run_step "${step[@]}"
}

run_step() { # WORD ARGS...
  local word=$1
  shift
  if ! declare -F "step_$word" >/dev/null; then
    fail "unknown step '$word' in row ${label:-$name}"
    return
  fi
  "step_$word" "$@"
}

# What every row has: its folder ($d), its label ($label, "" for a row of
# its own, $at the prefix of its failure texts), the set's setup for WHERE,
# and its folder installed with its settings.
run_row() { # NAME[/LABEL] WHERE SETTINGS STEP...
  label=
  [[ $1 == */* ]] && label=${1#*/}
  # shellcheck disable=SC2034 # the steps' prefix of their failure texts
  at=${label:+$label: }
  d=$work${label:+/$label}
  set_where "$2" || return 0
  if [ "$3" != - ]; then
    local settings=()
    [ -z "$3" ] || IFS=';' read -r -a settings <<<"$3"
    set_install "$d" "${settings[@]}"
  fi
  shift 3
  run_steps "$@"
}

# The set's steps, which name its tables in set_tables and define its
# set_where, set_install, set_begin, set_end and set_what; the campaign's
# are the end-to-end set's.
steps_dir=$src/tests/$set_name
[ "$set_name" = campaign ] && steps_dir=$src/tests/e2e
[ -f "$steps_dir/steps.sh" ] || { echo "unknown set of case $case_name"; exit 2; }
# shellcheck source=e2e/steps.sh
. "$steps_dir/steps.sh"
for table in "${set_tables[@]}"; do
  # shellcheck disable=SC1090 # the set's tables
  . "$table"
done
[ ${#row_at[@]} -gt 0 ] || { echo "unknown case $case_name"; exit 2; }

rm -rf "$work"
mkdir -p "$work"
# One case at a time in the lane, held until this script ends; the last
# case's loaders are gone before this one starts.
lane_take || exit 1
session_trap
set_begin
start_ms=$(($(date +%s%N) / 1000000))
for row_i in "${!row_at[@]}"; do
  run_row "${row_words[@]:${row_at[$row_i]}:${row_size[$row_i]}}"
done
set_end
end_ms=$(($(date +%s%N) / 1000000))
echo "$name ($set_what): $(((end_ms - start_ms) / 1000)).$(((end_ms - start_ms) % 1000 / 100)) s, $failures failure(s)"
[ "$failures" -eq 0 ]

#!/usr/bin/env bash
# Builds every preset and runs every test: the one command CI runs.
# Installs what the project needs first (Debian 12, as root).
#
# Work that shares nothing runs side by side: first the five builds, then
# the test sets of the five presets and the checks of tools/checks. Each
# Windows test set has displays, Wine prefixes and locks of its own, and its
# end-to-end cases run in lanes (tools/lib/lanes.sh) so that several run at
# once. Every stage writes build/test_all/STAGE.log; the summary at the end
# gives each stage's time and outcome, and the log of each one that failed.
#   PLINSOR_JOBS   parallel build and test jobs per stage (default: the cores)
#   PLINSOR_LANES  end-to-end lanes per Windows test set (default 4)
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash tools/setup.sh || { echo "setup failed"; exit 1; }

jobs=${PLINSOR_JOBS:-$(nproc)}
lanes=${PLINSOR_LANES:-4}
out=$root/build/test_all
rm -rf "$out"
mkdir -p "$out"
start_all=$SECONDS

. "$root/tools/lib/session.sh"
session_trap
# Every 64-bit prefix of the run is a copy of this one, not a Wine start-up.
wine_template "$root/build/wineprefix-template" || { echo "cannot make the Wine prefix template"; exit 1; }

# stage NAME CMD...: CMD in the background, its output in NAME.log, its exit
# code and seconds in NAME.result.
stage_pids=()
stage() {
  local name=$1
  shift
  (
    t0=$SECONDS
    "$@" >"$out/$name.log" 2>&1 </dev/null
    echo "$? $((SECONDS - t0))" >"$out/$name.result"
  ) &
  stage_pids+=($!)
}

# Waits for the stages started so far (not for the displays, which run on).
stages_end() {
  wait "${stage_pids[@]}"
  stage_pids=()
}

build_preset() { # PRESET
  cmake --preset "$1" && cmake --build --preset "$1" -j "$jobs"
}

# A Windows test set: its unit tests in a prefix of their own on a display of
# their own, its end-to-end cases in $lanes lanes, each with its display.
windows_tests() { # PRESET DISPLAY LANE-DISPLAYS
  session_xvfb_pids=() # the displays are the main script's to end
  session_servers=()
  export DISPLAY=:$2 PLINSOR_LANE_DISPLAYS=$3
  export PLINSOR_WINEPREFIX=$root/build/wineprefix-$1
  # Its server kept, and Wine's own services started here: they keep the
  # output of the prefix's first program open, and ctest would wait for it.
  wine_prefix "$PLINSOR_WINEPREFIX" keep services
  unset WINEPREFIX # each test names its own
  local spec=$out/lanes-$1.json i
  {
    printf '{"version": {"major": 1, "minor": 0}, "local": [{"lanes": ['
    for ((i = 0; i < lanes; i++)); do printf '%s{"id": "%d", "slots": 1}' "$([ $i = 0 ] || echo ,)" $i; done
    printf ']}]}\n'
  } >"$spec"
  ctest --preset "$1" -j "$jobs" --resource-spec-file "$spec"
}

# Builds, side by side.
t_builds=$SECONDS
presets=(native win32 win64 fuzz tsan)
for p in "${presets[@]}"; do stage "build-$p" build_preset "$p"; done
stages_end
t_builds=$((SECONDS - t_builds))

# Displays: one for each Windows test set's unit tests and one for each lane.
declare -A set_display set_lanes
for p in win32 win64; do
  session_start_xvfb 90 160 || { echo "no display for $p"; exit 1; }
  set_display[$p]=$session_xvfb_n
  set_lanes[$p]=""
  for ((i = 0; i < lanes; i++)); do
    session_start_xvfb "$((session_xvfb_n + 1))" 160 || { echo "no display for $p"; exit 1; }
    set_lanes[$p]+="$session_xvfb_n "
  done
done

# Tests and checks, side by side. The checks that only use the processor for
# a while of their own choosing (the fuzzers) or that build release trees of
# their own (reproducibility) run at low priority, so that the timed cases
# of the others keep the processor when they need it.
t_tests=$SECONDS
built() { [ "$(cut -d' ' -f1 "$out/build-$1.result" 2>/dev/null)" = 0 ]; }
for p in native fuzz tsan; do
  if built "$p"; then stage "test-$p" ctest --preset "$p" -j "$jobs"; fi
done
for p in win32 win64; do
  if built "$p"; then stage "test-$p" windows_tests "$p" "${set_display[$p]}" "${set_lanes[$p]}"; fi
done
for check in tools/checks/*.sh; do
  [ -f "$check" ] || continue
  name=check-$(basename "$check" .sh)
  case $name in
    check-fuzz | check-repro) stage "$name" env -u DISPLAY nice -n 19 bash "$check" ;;
    *) stage "$name" env -u DISPLAY bash "$check" ;;
  esac
done
stages_end
t_tests=$((SECONDS - t_tests))
# Every Wine prefix of the run (the lanes', the checks', the unit tests')
# keeps its server and Wine's services up for the next case: they end with
# the run, so that runs one after another do not pile them up.
ending=()
for p in "$root"/build/wineprefix-* "$root"/build/*/wine/lane*/*; do
  if [ -f "$p/system.reg" ]; then
    wine_server_end "$p" &
    ending+=($!)
  fi
done
[ ${#ending[@]} -eq 0 ] || wait "${ending[@]}" # not the displays, which are children too

# ---- summary -------------------------------------------------------------------
failed=()
echo
for f in "$out"/*.result; do
  name=$(basename "$f" .result)
  read -r rc secs <"$f"
  if [ "$rc" != 0 ]; then
    failed+=("$name")
    echo "=== $name: FAILED (exit $rc) after $secs s; what it printed (passed tests left out):"
    grep -v -E '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed ' "$out/$name.log" | tail -n 400
    echo
  fi
done
echo "=== summary"
for f in "$out"/*.result; do
  name=$(basename "$f" .result)
  read -r rc secs <"$f"
  what=$(grep -E 'tests passed|tests failed' "$out/$name.log" | tail -n 1)
  printf '%-18s %5s s  %s%s\n' "$name" "$secs" "$([ "$rc" = 0 ] && echo ok || echo FAILED)" "${what:+  ($what)}"
done
for p in "${presets[@]}"; do
  [ -f "$out/build-$p.result" ] || { echo "build-$p: no result"; failed+=("build-$p"); }
done
printf '%-18s %5s s\n' "builds (side by side)" "$t_builds" "tests and checks" "$t_tests" "all" "$((SECONDS - start_all))"
if [ ${#failed[@]} -gt 0 ]; then
  printf 'FAILED: %s\n' "${failed[@]}"
  exit 1
fi
echo "all builds and tests passed in $((SECONDS - start_all)) s"

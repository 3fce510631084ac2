#!/usr/bin/env bash
# under_load.sh [RUNS] [-- COMMAND...]: runs the test command (default
# tools/test_all.sh) RUNS times in a row (default 3) while every core is kept
# busy at the lowest priority, as on a machine doing other work, and prints
# each run's outcome and time. Ends with 1 if any run failed.
#   PLINSOR_LOAD_CPUS   busy loops to start (default: one per core)
# For a smaller machine, pin it: taskset -c 0,1 bash tools/under_load.sh 1
set -uo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
shift || true
[ "${1:-}" = -- ] && shift
cmd=("$@")
[ ${#cmd[@]} -gt 0 ] || cmd=(bash tools/test_all.sh)
case $runs in '' | *[!0-9]*) echo "usage: under_load.sh [RUNS] [-- COMMAND...]" >&2; exit 2 ;; esac

# The load: a busy loop per core, at nice 19, on the cores this script may use.
cpus=${PLINSOR_LOAD_CPUS:-$(nproc)}
loops=()
for ((i = 0; i < cpus; i++)); do
  nice -n 19 bash -c 'while :; do :; done' &
  loops+=($!)
done
trap 'kill "${loops[@]}" 2>/dev/null' EXIT
echo "load: $cpus busy loops at nice 19 on $(nproc) cores"

mkdir -p build
status=0
for ((r = 1; r <= runs; r++)); do
  t0=$SECONDS
  "${cmd[@]}" >"build/under_load_$r.log" 2>&1
  rc=$?
  secs=$((SECONDS - t0))
  if [ $rc -eq 0 ]; then
    echo "run $r: passed in $((secs / 60)) min $((secs % 60)) s"
  else
    echo "run $r: FAILED (exit $rc) after $((secs / 60)) min $((secs % 60)) s; log build/under_load_$r.log"
    grep -E '^FAILED|FAIL' "build/under_load_$r.log" | head -n 20
    status=1
  fi
done
exit $status

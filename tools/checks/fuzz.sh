#!/usr/bin/env bash
# Fuzzes every libFuzzer target (tests/fuzz/fuzz_*.cpp) for a while, all at
# once, each in its own process, and fails on a crash, leak, sanitizer
# finding or hang of any.
#   PLINSOR_FUZZ_SECONDS  seconds per target (default 30)
#   PLINSOR_FUZZ_JOBS     processes per target (default 1); more runs
#                         libFuzzer's -fork with that many, stopping at a
#                         hang or running out of memory as one process does
#   PLINSOR_FUZZ_BUILD    build folder of the fuzz preset (default build/fuzz)
# Each target starts from a copy of its seed corpus in a temporary folder, so
# the corpus in the repository never grows. Crashing inputs are kept in
# <build>/fuzz-artifacts/; executions per target go to <build>/fuzz-stats.txt.
set -uo pipefail
cd "$(dirname "$0")/../.."
seconds=${PLINSOR_FUZZ_SECONDS:-30}
jobs=${PLINSOR_FUZZ_JOBS:-1}
build=${PLINSOR_FUZZ_BUILD:-build/fuzz}

if [ ! -f "$build/build.ninja" ]; then
  cmake --preset fuzz -B "$build" >/dev/null || { echo "fuzz: configure failed"; exit 1; }
fi
if ! out=$(cmake --build "$build" 2>&1); then
  echo "$out" | tail -n 40
  echo "fuzz: build failed"
  exit 1
fi

artifacts=$build/fuzz-artifacts
mkdir -p "$artifacts"
stats=$build/fuzz-stats.txt
: >"$stats"
fork=()
shown=""
if [ "$jobs" -gt 1 ]; then
  fork=(-fork="$jobs" -ignore_timeouts=0 -ignore_ooms=0)
  shown=" on $jobs processes"
fi
# One target a process, all at once: each runs for its own time, so the
# check takes the time of one.
fuzz_one() { # NAME
  local name=$1 bin=$build/tests/fuzz/$1 work log rc
  work=$(mktemp -d)
  if [ -d "tests/fuzz/corpus/$name" ]; then
    cp -r "tests/fuzz/corpus/$name/." "$work/"
  fi
  log=$build/$name.fuzz.log
  "$bin" "${fork[@]}" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
         -artifact_prefix="$artifacts/$name-" "$work" >"$log" 2>&1
  rc=$?
  rm -rf "$work"
  echo "$rc" >"$build/$name.fuzz.rc"
}

names=()
failed=0
for src in tests/fuzz/fuzz_*.cpp; do
  [ -f "$src" ] || continue
  name=$(basename "$src" .cpp)
  rm -f "$build/$name.fuzz.rc"
  if [ ! -x "$build/tests/fuzz/$name" ]; then
    echo "fuzz: $name was not built"; failed=1; continue
  fi
  names+=("$name")
  fuzz_one "$name" &
done
wait

for name in "${names[@]}"; do
  log=$build/$name.fuzz.log
  rc=$(cat "$build/$name.fuzz.rc" 2>/dev/null || echo none)
  if [ ${#fork[@]} -gt 0 ]; then # the parent counts the runs of all its jobs
    execs=$(grep -oE '^#[0-9]+: cov:' "$log" | grep -oE '[0-9]+' | tail -n 1)
  else
    execs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | grep -o '[0-9]*$' | tail -n 1)
  fi
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1)
  if [ "$rc" != 0 ]; then
    echo "fuzz: $name FAILED (exit $rc), log $log"
    grep -E 'ERROR|SUMMARY|runtime error|Test unit written' "$log" | head -n 20
    echo "$name: FAILED after ${execs:-?} executions" >>"$stats"
    failed=1
  else
    echo "fuzz: $name ${execs:-?} executions in ${seconds}s$shown, ${cov:-cov: ?}"
    echo "$name: ${execs:-?} executions in ${seconds}s$shown, ${cov:-cov: ?}" >>"$stats"
  fi
done
exit $failed

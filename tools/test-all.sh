#!/usr/bin/env bash
# Builds every preset and runs every test: the one command CI runs.
# Installs what the project needs first (Debian 12, as root).
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash tools/setup.sh || { echo "setup failed"; exit 1; }

jobs=${PLINSOR_JOBS:-$(nproc)}
failed=()
summary=()

# One display and one persistent wineserver for all the Windows tests.
. "$root/tools/lib/session.sh"
session_display 90 120
export PLINSOR_WINEPREFIX=${PLINSOR_WINEPREFIX:-$root/build/wineprefix}
tools/wine-run.sh wine cmd /c exit >/dev/null 2>&1   # creates the prefix once
session_keep_server "$PLINSOR_WINEPREFIX"

start_all=$SECONDS
for preset in native win32 win64 fuzz tsan; do
  t0=$SECONDS
  echo "=== $preset: configure and build"
  if ! cmake --preset "$preset" >"build-$preset.log" 2>&1; then
    tail -n 60 "build-$preset.log"
    failed+=("$preset: configure"); continue
  fi
  if ! cmake --build --preset "$preset" -j "$jobs" >>"build-$preset.log" 2>&1; then
    tail -n 60 "build-$preset.log"
    failed+=("$preset: build"); continue
  fi
  echo "=== $preset: tests"
  out=$(ctest --preset "$preset" -j "$jobs" 2>&1)
  rc=$?
  echo "$out" | tail -n 40
  summary+=("$preset: $(echo "$out" | grep -E 'tests passed|tests failed' | tail -n 1)")
  [ $rc -eq 0 ] || failed+=("$preset: tests")
  echo "=== $preset: $((SECONDS - t0)) s"
done
rm -f build-*.log

# Further checks (release gate, reproducibility, fuzz runs) hook in here.
for check in tools/checks/*.sh; do
  [ -f "$check" ] || continue
  echo "=== check: $check"
  t0=$SECONDS
  if ! bash "$check"; then failed+=("check: $check"); fi
  echo "=== check: $check: $((SECONDS - t0)) s"
done

echo
echo "=== summary"
printf '%s\n' "${summary[@]}"
if [ ${#failed[@]} -gt 0 ]; then
  printf 'FAILED: %s\n' "${failed[@]}"
  exit 1
fi
echo "all builds and tests passed in $((SECONDS - start_all)) s"

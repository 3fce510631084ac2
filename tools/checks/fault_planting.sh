#!/usr/bin/env bash
# Fault planting: loader faults written into a copy of the sources, each of
# which a short run of the native simulation (chaos_sim) must fail on. Each
# fault is a patch in tools/checks/faults/, NAME.patch, its first line what
# it breaks; it is applied to the copy with `git apply`, and a patch that no
# longer applies (the product's code there has moved on) FAILs with its
# name, so that a refactor of those lines says what it breaks. The copy
# without any fault must pass the same runs, so that a run that fails proves
# the fault and not the simulation.
#
# fault_planting.sh [NAME...]   default all; PLINSOR_JOBS (default 8)
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
faults=$root/tools/checks/faults
jobs=${PLINSOR_JOBS:-8}
work=$(mktemp -d "${TMPDIR:-/tmp}/plinsor-fault-planting.XXXXXX")
trap 'rm -rf "$work"' EXIT

# name|chaos_sim arguments: the seed and runs that catch it.
plants=(
  "short_write|--runs 3000 --seed 1 --link usb"
  "block_count|--runs 3000 --seed 1 --link all"
  "status|--runs 3000 --seed 1 --link all"
  "reply_timer|--runs 3000 --seed 1 --link all"
  "read_status|--runs 3000 --seed 1 --link usb"
  "lost_as_sending|--runs 3000 --seed 1 --link all"
  "malformed_to_timer|--runs 3000 --seed 1 --link all"
)
for f in "$faults"/*.patch; do
  n=$(basename "$f" .patch)
  printf '%s\n' "${plants[@]}" | grep -q "^$n|" || { echo "FAIL $f has no campaign in fault_planting.sh"; exit 1; }
done

wanted=("$@")
picked() {
  [ ${#wanted[@]} -eq 0 ] && return 0
  local w
  for w in "${wanted[@]}"; do [ "$w" = "$1" ] && return 0; done
  return 1
}

# The copy: the tracked files as they are in the worktree now.
src=$work/src
mkdir -p "$src"
(cd "$root" && git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$src") \
  || { echo "FAIL cannot copy the sources"; exit 1; }
build=$work/build
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPLINSOR_MODE=release >"$work/configure.log" 2>&1 \
  || { echo "FAIL configure"; tail -20 "$work/configure.log"; exit 1; }
make_sim() { cmake --build "$build" -j "$jobs" --target chaos_sim >"$work/build.log" 2>&1; }
sim=$build/tests/chaos_sim/chaos_sim

. "$root/tools/lib/session.sh" # fail, and $failures

make_sim || { echo "FAIL build of the unplanted copy"; tail -20 "$work/build.log"; exit 1; }
# The campaigns pass on the sources as they are.
declare -A clean=()
for p in "${plants[@]}"; do
  IFS='|' read -r name args <<<"$p"
  picked "$name" || continue
  [ -n "${clean[$args]:-}" ] && continue
  if "$sim" $args >"$work/clean.out" 2>&1; then
    clean[$args]=ok
  else
    fail "the campaign '$args' fails without a plant:"
    grep -m3 '^FAIL\|replay:' "$work/clean.out"
    clean[$args]=bad
  fi
done

for p in "${plants[@]}"; do
  IFS='|' read -r name args <<<"$p"
  picked "$name" || continue
  if ! (cd "$src" && git apply "$faults/$name.patch") 2>"$work/apply.txt"; then
    fail "$name: tools/checks/faults/$name.patch does not apply any more: $(head -1 "$faults/$name.patch")"
    sed 's/^/       /' "$work/apply.txt"
    continue
  fi
  if ! make_sim; then
    fail "$name: the planted copy does not build"
    tail -5 "$work/build.log"
  else
    "$sim" $args >"$work/$name.out" 2>&1
    rc=$?
    if [ $rc -eq 1 ]; then
      first=$(grep -m1 '^FAIL run' "$work/$name.out")
      echo "ok   $name: caught by chaos_sim $args"
      echo "       $first"
      grep -m1 "  replay:" "$work/$name.out" | sed "s/^ */       /; s#[^ ]*/chaos_sim#chaos_sim#"
    else
      fail "$name: chaos_sim $args did not catch it (exit $rc): $(head -1 "$faults/$name.patch")"
      tail -12 "$work/$name.out"
    fi
  fi
  # Back as it was (the patch taken out leaves the files newer, so they rebuild).
  (cd "$src" && git apply -R "$faults/$name.patch") || { echo "FAIL $name: the patch does not come out again"; exit 1; }
done
make_sim >/dev/null 2>&1
# shellcheck disable=SC2154 # session.sh counts them
[ "$failures" -eq 0 ] && echo "ok   every plant caught" || echo "FAIL: $failures"
exit $((failures > 0))

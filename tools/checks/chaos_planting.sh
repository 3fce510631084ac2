#!/usr/bin/env bash
# Planted loader faults: each of the faults below is written into a copy of
# the sources, chaos_sim is built from that copy, and a short native
# campaign (a fixed seed, a few thousand runs) must fail on it. The copy
# without any plant must pass the same campaigns, so that a campaign that
# fails proves the plant and not the campaign.
#   short_write  the USB link takes a short FT_Write as whole
#   block_count  a block is counted when its reply timer runs out, without its reply
#   status       the device's failure status in a reply is ignored
#   reply_timer  the reply timer is not started for a block
#   read_status  the USB link ignores a failed FT_Read
# Each plant is a text substitution that must apply exactly once; a source
# that has moved on makes it FAIL, not pass quietly.
#
# chaos_planting.sh [PLANT...]   default all; PLINSOR_JOBS (default 8)
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
jobs=${PLINSOR_JOBS:-8}
work=$(mktemp -d "${TMPDIR:-/tmp}/plinsor-chaos-plant.XXXXXX")
trap 'rm -rf "$work"' EXIT

# name|campaign arguments: the seed and runs that catch it. The plants
# themselves are in plant.py below.
plants=(
  "short_write|--runs 3000 --seed 1 --link usb"
  "block_count|--runs 3000 --seed 1 --link all"
  "status|--runs 3000 --seed 1 --link all"
  "reply_timer|--runs 3000 --seed 1 --link all"
  "read_status|--runs 3000 --seed 1 --link usb"
)
cat >"$work/plant.py" <<'EOF'
# plant.py SRC NAME: writes the plant into the copy; exit 1 when it does not apply.
import sys
PLANTS = {
    'short_write': ('link/usb.cpp',
        """    if (written != (DWORD)length)
        return LogCallFailure("FT_Write: Too few bytes sent:", (long)written);
""", ""),
    'block_count': ('protocol/machine.cpp',
        """        ReplyTimer.armed = false;
        if (!OnEvent(INT_T1))
            return 0;""",
        """        ReplyTimer.armed = false;
        if (UpdateState == UPD_WRITE) {
            if (!OnBlockWritten())
                return 0;
        } else if (!OnEvent(INT_T1))
            return 0;"""),
    'status': ('protocol/machine.cpp',
        """        if (s != 0 && !(UpdateState == UPD_GET_FIRM_INFO && h == REP_GET_FIRM_INFO && s == 4)) {""",
        """        if (false && s != 0) {"""),
    'reply_timer': ('protocol/machine.cpp',
        """    TxBuffer[2] = CMD_WRITE_FIRM;
    Arm(&ReplyTimer, REPLY_TIMEOUT_MS);""",
        """    TxBuffer[2] = CMD_WRITE_FIRM;"""),
    'read_status': ('link/usb.cpp',
        """    FT_STATUS st = D2xx.FT_Read((FT_HANDLE)LinkHandle, buffer, 1, &got);
    if (!DriverOk(st)) {""",
        """    FT_STATUS st = D2xx.FT_Read((FT_HANDLE)LinkHandle, buffer, 1, &got);
    if (false && !DriverOk(st)) {"""),
}
src, name = sys.argv[1], sys.argv[2]
file, old, new = PLANTS[name]
path = src + '/' + file
text = open(path).read()
if text.count(old) != 1:
    sys.exit(1)
open(path, 'w').write(text.replace(old, new))
print(file)
EOF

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
sim=$build/tests/chaos/chaos_sim

fails=0
fail() { echo "FAIL $*"; fails=$((fails + 1)); }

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
  rm -rf "$work/saved" && mkdir -p "$work/saved" && cp -r "$src/link" "$src/protocol" "$work/saved/"
  if ! python3 "$work/plant.py" "$src" "$name" >/dev/null; then
    fail "$name: the plant does not apply any more"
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
      fail "$name: chaos_sim $args did not catch it (exit $rc)"
      tail -12 "$work/$name.out"
    fi
  fi
  # Back as it was (cp keeps the planted file's newer time, so it rebuilds).
  cp -r "$work/saved/link" "$work/saved/protocol" "$src/"
  touch "$src/link/usb.cpp" "$src/protocol/machine.cpp"
done
make_sim >/dev/null 2>&1
[ $fails -eq 0 ] && echo "ok   every plant caught" || echo "FAIL $fails"
exit $((fails > 0))

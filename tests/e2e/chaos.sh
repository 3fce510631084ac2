#!/usr/bin/env bash
# chaos.sh BUILD_DIR CASE
# The short fault campaign of the test command: tools/chaos.sh on one link
# with one loader of a Windows build tree, a few runs with fixed seeds, in
# the case's lane (tools/lib/lanes.sh): the lane's display for plinsor.exe,
# prefixes of the lane's own. CASE is EXE_LINK (plinsorc_usb, plinsor_ble,
# ...). The seeds are part of the test: a seed that once found a fault in
# the loader stays here, so that it stays found.
set -uo pipefail

bin=$(cd "$1" && pwd)
name=$2
src=$(cd "$(dirname "$0")/../.." && pwd)
. "$src/tools/lib/session.sh"
. "$src/tools/lib/lanes.sh"
exe=${name%_*}
link=${name#*_}

# Per case, pieces of "SEED RUNS": the runs with faults (each followed by
# one without) from that seed on, at the rate. plinsor.exe runs a piece in
# one session, so that its figures are compared across its runs.
rate=0.03
case $name in
  # 1014: a block's reply lost with the reply timer not started for blocks
  # (a hang); 1061: a device's failure status ignored (a false success).
  plinsorc_usb) pieces=("1000 5" "1014 1" "1061 1") ;;
  plinsorc_bt | plinsorc_ir | plinsorc_ble) pieces=("1000 5") ;;
  # 2000 fires no fault in a session over Bluetooth LE.
  plinsor_ble) pieces=("2100 4") ;;
  plinsor_usb | plinsor_bt | plinsor_ir) pieces=("2000 4") ;;
  *) echo "unknown case $name"; exit 2 ;;
esac

lane_take || exit 1
if [ "$exe" = plinsor ]; then
  lane_display
  session_display 200 400 1280x1024x24 || exit 1
  export PLINSOR_CHAOS_DISPLAY=$DISPLAY
fi
export PLINSOR_CHAOS_PREFIXES=$lane_dir
status=0
for piece in "${pieces[@]}"; do
  read -r seed runs <<<"$piece"
  PLINSOR_CHAOS_WORK=$bin/chaos/$name-$seed bash "$src/tools/chaos.sh" --tree "$bin" --exe "$exe" --link "$link" \
    --runs "$runs" --seed "$seed" --rate "$rate" --jobs 1 --session "$runs" || status=1
done
exit $status

#!/usr/bin/env bash
# chaos.sh BUILD_DIR CASE
# The short fault campaign of the test command: tools/chaos.sh on one link
# with one loader of a Windows build tree, a few runs with a fixed seed, in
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

# Per loader and link: the runs with faults (each followed by one without),
# the seed of the first, the rate. plinsor.exe runs them in one session, so
# that its figures are compared across them.
case $name in
  plinsorc_usb | plinsorc_bt | plinsorc_ir | plinsorc_ble) runs=5 seed=1000 rate=0.03 ;;
  # 2000 fires no fault in a session over Bluetooth LE.
  plinsor_ble) runs=4 seed=2100 rate=0.03 ;;
  plinsor_usb | plinsor_bt | plinsor_ir) runs=4 seed=2000 rate=0.03 ;;
  *) echo "unknown case $name"; exit 2 ;;
esac

lane_take || exit 1
if [ "$exe" = plinsor ]; then
  lane_display
  session_display 200 400 1280x1024x24 || exit 1
  export PLINSOR_CHAOS_DISPLAY=$DISPLAY
fi
export PLINSOR_CHAOS_PREFIXES=$lane_dir PLINSOR_CHAOS_WORK=$bin/chaos/$name
bash "$src/tools/chaos.sh" --tree "$bin" --exe "$exe" --link "$link" --runs "$runs" --seed "$seed" --rate "$rate" \
  --jobs 1 --session "$runs"

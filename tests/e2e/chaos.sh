#!/usr/bin/env bash
# chaos.sh BUILD_DIR CASE
# The short fault campaign of the test command: tools/chaos.sh on one link
# with one loader of a Windows build tree, a few runs with fixed seeds, in
# the case's lane (tools/lib/lanes.sh): the lane's display for plinsor.exe,
# prefixes of the lane's own. CASE is EXE_LINK (plinsorc_usb, plinsor_ble,
# ...), or kill_EXE_LINK for the short kill campaign (--kill: each run
# killed at its kill point, then one on the same device and log). The seeds
# are part of the test: a seed that once found a fault in the loader stays
# here, so that it stays found.
set -uo pipefail

bin=$(cd "$1" && pwd)
name=$2
src=$(cd "$(dirname "$0")/../.." && pwd)
. "$src/tools/lib/session.sh"
. "$src/tools/lib/lanes.sh"
kill=${name%%_*}
[ "$kill" = kill ] || kill=''
case_name=${name#kill_}
exe=${case_name%_*}
link=${case_name#*_}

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
  # Four kill points each, all seven kinds over each loader's four links;
  # over Bluetooth "call 6" kills the device search in the middle of its
  # log line.
  kill_plinsorc_usb | kill_plinsorc_ble) pieces=("3101 4") ;;
  kill_plinsorc_bt) pieces=("3063 4") ;;
  kill_plinsorc_ir) pieces=("3105 4") ;;
  kill_plinsor_usb) pieces=("4108 4") ;;
  kill_plinsor_bt | kill_plinsor_ble) pieces=("4106 4") ;;
  kill_plinsor_ir) pieces=("4112 4") ;;
  *) echo "unknown case $name"; exit 2 ;;
esac

lane_take || exit 1
if [ "$exe" = plinsor ]; then
  lane_display
  session_display 200 400 1280x1024x24 || exit 1
  export PLINSOR_CHAOS_DISPLAY=$DISPLAY
fi
export PLINSOR_CHAOS_PREFIXES=$lane_dir
# The kill campaign's runs have no other fault.
if [ -n "$kill" ]; then mode=(--kill); else mode=(--rate "$rate"); fi
status=0
for piece in "${pieces[@]}"; do
  read -r seed runs <<<"$piece"
  PLINSOR_CHAOS_WORK=$bin/chaos/$name-$seed bash "$src/tools/chaos.sh" --tree "$bin" --exe "$exe" --link "$link" \
    --runs "$runs" --seed "$seed" --jobs 1 --session "$runs" "${mode[@]}" || status=1
done
exit $status

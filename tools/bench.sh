#!/usr/bin/env bash
# bench.sh [BUILD_DIR]
# Upload benchmark: a full upload of a 127-block image under Wine, through
# the simulated transceiver (serial line modelled at 921600 baud, once with
# the latency timer at its 16 ms default and once at 2 ms), then over classic
# Bluetooth (RFCOMM at 11520 bytes/s) and IrDA (115200 baud, half duplex)
# through the stand-in ws2_32.dll, and over Bluetooth LE (a 15 ms connection
# interval, 4 packets per event each way) through the stand-in
# BluetoothAPIs.dll, setupapi.dll and cfgmgr32.dll. For each run it prints
# the total time, the link's own limit for the same exchange under the simulator's timing model,
# their ratio, the loader's overhead per block and its CPU time per second,
# idle and during the upload. A measurement, not a test: it never fails on a
# figure. It does fail on the run itself: a box other than the success box
# (or none), a received image that differs from the one sent, or a transcript
# without every block is reported on stderr, no figures are printed for that
# run and the script exits with 1.
#
# The figures come from tools/bench_report.py.
#
# BUILD_DIR: a win32 or win64 build tree (default build/bench-win32, built
# here). PLINSOR_BENCH_LINKS chooses the runs (default "usb bt ir ble"). Uses
# its own Wine prefix (PLINSOR_BENCH_PREFIX), another for Bluetooth LE, whose
# stand-ins replace libraries of the system folder (PLINSOR_BENCH_BLE_PREFIX),
# and, without a display, a private Xvfb.
# PLINSOR_BENCH_SIM: extra lines for the simulated transceiver's settings
# file (sim/README.md), e.g. "status = CMD_WRITE_FIRM 5" to see a failed run
# refused.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
. "$root/tools/lib/session.sh"
session_xvfb_run 1280x1024x24 "$0" "$@"

bin=${1:-}
if [ -z "$bin" ]; then
  bash tools/setup.sh
  bin=build/bench-win32
  cmake --preset win32 -B "$bin" >/dev/null
  cmake --build "$bin" --target plinsor uidriver ftd2xx_sim ws2_32_sim bluetoothapis_sim setupapi_sim cfgmgr32_sim \
    >/dev/null
fi
bin=$(cd "$bin" && pwd)

wine_tree "$bin" plinsor.exe
main_prefix=${PLINSOR_BENCH_PREFIX:-$root/build/wineprefix-bench}
ble_prefix=${PLINSOR_BENCH_BLE_PREFIX:-$root/build/wineprefix-bench-ble}
# The stand-in ws2_32.dll beside plinsor.exe is taken for that program only.
wine_prefix "$main_prefix" unmanaged server=60 links=plinsor.exe

work=$bin/bench
rm -rf "$work"
mkdir -p "$work"
blocks=127
python3 tools/lib/mkimage.py "$work/fw127.bin" $blocks
success="box Info|Firmware updated succesfully."
now_ms() { echo $(($(date +%s%N) / 1000000)); }
# CPU time (user + system, ms) of a Linux process: the loader runs as one,
# and the prefix's wineserver does the message queue work for it.
tick=$(getconf CLK_TCK)
cpu_ms() { [ -n "$1" ] && awk -v t="$tick" '{ print int(($14 + $15) * 1000 / t) }' "/proc/$1/stat" || echo 0; }
server_pid() {
  local want p
  want=$(printf 'server-%x-%x' $(stat -c '%d %i' "$WINEPREFIX"))
  for p in $(pgrep wineserver); do
    case $(readlink "/proc/$p/cwd") in */$want) echo "$p"; return ;; esac
  done
}

loader_pid=
session_trap

# The Bluetooth LE stand-ins go into the system folder of a prefix of their
# own, for the architecture of the build; set up once, installed at every
# run (a prefix update puts Wine's libraries back).
use_ble_prefix() {
  wine_prefix "$ble_prefix" unmanaged server=60 ble=plinsor.exe || refuse "the Bluetooth LE stand-ins are not set up"
}

refuse() { # reason: no figures from this run
  echo "bench: ${run_name:-run}: $1; no figures" >&2
  # A run that never ended leaves the loader up; the exit trap ends the
  # launcher, this the loader itself.
  if [ -n "${app:-}" ]; then kill "$app" 2>/dev/null || true; fi
  exit 1
}

run() { # usb LATENCY | bt | ir | ble
  local link=$1 lat=${2:-0} d
  run_name=$link
  [ "$link" = usb ] && run_name="latency timer $lat ms"
  if [ "$link" = ble ]; then use_ble_prefix; else export WINEPREFIX=$main_prefix; fi
  d=$work/lat$lat
  [ "$link" = usb ] || d=$work/$link
  mkdir -p "$d"
  cp "$bin/app/plinsor.exe" "$work/fw127.bin" "$d/"
  local args=(fw127.bin "L=$link")
  case $link in
    usb)
      cp "$bin/sim/FTD2XX.dll" "$d/"
      printf 'timing = on\nlatency_ms = %s\nblock_write_ms = 10\ntranscript = transcript.txt\nimage = received.bin\n' \
        "$lat" >"$d/ftd2xx-sim.cfg"
      if [ -n "${PLINSOR_BENCH_SIM:-}" ]; then printf '%s\n' "$PLINSOR_BENCH_SIM" >>"$d/ftd2xx-sim.cfg"; fi
      ;;
    bt | ir)
      cp "$bin/sim/ws2_32.dll" "$d/"
      printf 'timing = on\nblock_write_ms = 10\ntranscript = transcript.txt\nimage = received.bin\n[bt]\nbyte_rate = 11520\nconnect_ms = 300\n[ir]\nbaud = 115200\n' \
        >"$d/links-sim.cfg"
      [ "$link" = bt ] && args+=(A=00:1A:7D:DA:71:13)
      ;;
    ble)
      printf 'timing = on\nblock_write_ms = 10\ntranscript = transcript.txt\nimage = received.bin\n[ble]\ndevice = 0A:1B:2C:3D:4E:5F Tavirelo Sonder+\ninterval_ms = 15\nnotifications_per_interval = 4\n' \
        >"$d/links-sim.cfg"
      args+=(A=0a:1b:2c:3d:4e:5f)
      ;;
  esac
  # A window left from an earlier run would take the clicks.
  wine_drv wait-gone 5 || true
  grep -q gone <<<"$out" || { echo "a loader window is already open in $WINEPREFIX"; exit 1; }
  wine_start "$d" plinsor.exe "${args[@]}"
  wine_drv wait-window 20
  sleep 1
  local app srv
  # Wine renames the process that runs the program after it (the launcher
  # of a 64-bit program stays a separate process).
  app=
  local p
  for p in $(pgrep -f 'plinsor.exe fw127.bin' || true); do
    if [ "$(readlink "/proc/$p/cwd")" = "$d" ] && ! tr '\0' ' ' <"/proc/$p/cmdline" | grep -q '^start.exe'; then
      app=$p
    fi
  done
  [ -n "$app" ] || { echo "cannot find the loader's process"; app=$(wine_loader_pid "$d"); }
  srv=$(server_pid)
  # Idle: the window shown, nothing to do.
  local a0 s0 t0 a1 s1 t1
  a0=$(cpu_ms "$app"); s0=$(cpu_ms "$srv"); t0=$(now_ms)
  sleep 10
  a1=$(cpu_ms "$app"); s1=$(cpu_ms "$srv"); t1=$(now_ms)
  local idle=$(( (a1 - a0) * 1000000 / (t1 - t0) )) idle_srv=$(( (s1 - s0) * 1000000 / (t1 - t0) ))
  # The upload, from the click to the success box.
  a0=$(cpu_ms "$app"); s0=$(cpu_ms "$srv"); t0=$(now_ms)
  local box
  wine_drv click 121 wait-box 120 || true
  box=$out
  a1=$(cpu_ms "$app"); s1=$(cpu_ms "$srv"); t1=$(now_ms)
  local busy=$(( (a1 - a0) * 1000000 / (t1 - t0) )) busy_srv=$(( (s1 - s0) * 1000000 / (t1 - t0) ))
  wine_drv answer-box OK close wait-gone 10 || true
  [ "$box" = "$success" ] || refuse "the run ended with \"${box:-no box}\", not the success box"
  wait "$loader_pid" || true
  loader_pid=
  # The image first: a run that fails here prints no figures.
  cmp -s <(head -c $((blocks * 512)) "$d/fw127.bin") "$d/received.bin" ||
    refuse "the image the device received differs from the one sent"
  local report=("$link" "$d/transcript.txt" "$box" "$idle" "$busy" "$idle_srv" "$busy_srv")
  case $link in
    usb) report+=(--latency "$lat" --blocks "$blocks") ;;
    ble) report+=(--blocks "$blocks") ;;
  esac
  python3 tools/bench_report.py "${report[@]}" || refuse "the transcript does not show the whole upload"
}

for link in ${PLINSOR_BENCH_LINKS:-usb bt ir ble}; do
  case $link in
    usb) run usb 16; run usb 2 ;;
    bt | ir | ble) run "$link" ;;
    *) echo "unknown link $link" ;;
  esac
done

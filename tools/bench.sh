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

main_prefix=${PLINSOR_BENCH_PREFIX:-$root/build/wineprefix-bench}
ble_prefix=${PLINSOR_BENCH_BLE_PREFIX:-$root/build/wineprefix-bench-ble}
export WINEPREFIX=$main_prefix
session_wine_env
session_prefix "$WINEPREFIX"
session_prefix_unmanaged "$WINEPREFIX"
wineserver -p 60 2>/dev/null || true  # already running is fine
# The stand-in ws2_32.dll beside plinsor.exe is taken for that program only.
wine reg add 'HKCU\Software\Wine\AppDefaults\plinsor.exe\DllOverrides' /v ws2_32 /d native,builtin /f >/dev/null 2>&1

work=$bin/bench
rm -rf "$work"
mkdir -p "$work"
blocks=127
python3 tests/e2e/mkimage.py "$work/fw127.bin" $blocks
success="box Info|Firmware updated succesfully."
drv() { wine "$bin/tools/uidriver.exe" "$@" 2>/dev/null | tr -d '\r'; }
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
. "$root/tools/lib/ble_standins.sh"
ble_arch=x86_64
objdump -f "$bin/app/plinsor.exe" | grep -q 'pei-i386' && ble_arch=i686
use_ble_prefix() {
  export WINEPREFIX=$ble_prefix
  session_prefix "$WINEPREFIX"
  session_prefix_unmanaged "$WINEPREFIX"
  wineserver -p 60 2>/dev/null || true
  local wine=wine why
  ble_standins_setup || refuse "cannot set up $WINEPREFIX for the Bluetooth LE stand-ins"
  why=$(ble_standins_install "$bin" "$ble_arch") || refuse "stand-ins not installed: $why"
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
  export WINEPREFIX=$main_prefix
  [ "$link" = ble ] && use_ble_prefix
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
  drv wait-gone 5 | grep -q gone || { echo "a loader window is already open in $WINEPREFIX"; exit 1; }
  (cd "$d" && exec wine plinsor.exe "${args[@]}" >/dev/null 2>&1) &
  loader_pid=$!
  drv wait-window 20 >/dev/null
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
  [ -n "$app" ] || { echo "cannot find the loader's process"; app=$loader_pid; }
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
  box=$(drv click 121 wait-box 120) || true
  a1=$(cpu_ms "$app"); s1=$(cpu_ms "$srv"); t1=$(now_ms)
  local busy=$(( (a1 - a0) * 1000000 / (t1 - t0) )) busy_srv=$(( (s1 - s0) * 1000000 / (t1 - t0) ))
  drv answer-box OK close wait-gone 10 >/dev/null || true
  [ "$box" = "$success" ] || refuse "the run ended with \"${box:-no box}\", not the success box"
  wait "$loader_pid" || true
  loader_pid=
  if [ "$link" = ble ]; then
    cmp -s <(head -c $((blocks * 512)) "$d/fw127.bin") "$d/received.bin" ||
      refuse "the image the device received differs from the one sent"
    report_ble "$d/transcript.txt" "$idle" "$busy" "$box" "$idle_srv" "$busy_srv" "$blocks" ||
      refuse "the transcript does not show the whole upload"
    return
  fi
  if [ "$link" != usb ]; then
    # The image first: a run that fails here prints no figures.
    cmp -s <(head -c $((blocks * 512)) "$d/fw127.bin") "$d/received.bin" ||
      refuse "the image the device received differs from the one sent"
    report_link "$d/transcript.txt" "$link" "$idle" "$busy" "$box" "$idle_srv" "$busy_srv" ||
      refuse "the transcript does not show the whole upload"
    return
  fi
  cmp -s <(head -c $((blocks * 512)) "$d/fw127.bin") "$d/received.bin" ||
    refuse "the image the device received differs from the one sent"
  python3 - "$d/transcript.txt" "$lat" "$idle" "$busy" "$box" "$idle_srv" "$busy_srv" "$blocks" <<'EOF' ||
import re, statistics, sys
path, lat, idle, busy, box = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
idle_srv, busy_srv, expected_blocks = int(sys.argv[6]), int(sys.argv[7]), int(sys.argv[8])
byte_ms = 10 * 1000 / 921600          # 8N1: 10 bit times per byte
lines = []
for l in open(path):
    m = re.match(r"\s*(\d+)\.(\d+) (.*)", l)
    if m:
        lines.append((int(m.group(1)) + int(m.group(2)) / 1000, m.group(3).rstrip("\n")))
t_open = next((t for t, s in lines if s.startswith("FT_CreateDeviceInfoList") or s.startswith("FT_OpenEx")), None)
t_close = next((t for t, s in lines if s.startswith("FT_Close")), None)
if t_open is None or t_close is None:
    sys.exit("the transcript has no link %s" % ("open" if t_open is None else "close"))
total = t_close - t_open
wire = latency_waits = 0.0
blocks = 0
overheads = []
pending_reply = None
for t, s in lines:
    if s.startswith(">") or s.startswith("<"):
        n = len(s[1:].split())
        wire += n * byte_ms
    if s.startswith("<"):
        n = len(s[1:].split())
        if n < 62:                      # a short packet leaves when the timer runs out
            latency_waits += lat
        pending_reply = t
    if s.startswith(">"):
        n = len(s[1:].split())
        if n == 515:                    # one image block
            if blocks > 0 and pending_reply is not None:
                overheads.append(t - pending_reply)
            blocks += 1
        pending_reply = None
if blocks != expected_blocks:
    sys.exit("the transcript holds %d block writes, not %d" % (blocks, expected_blocks))
block_time = blocks * 10
limit = wire + latency_waits + block_time + 2000
ov = sorted(overheads)
p95 = ov[min(len(ov) - 1, int(round(0.95 * (len(ov) - 1))))] if ov else float("nan")
print("latency timer %2d ms: %s" % (lat, box))
print("  total (link open to close)   %8.1f ms" % total)
print("  link limit                   %8.1f ms  (wire %.1f + latency waits %.0f + block time %d + boot wait 2000)"
      % (limit, wire, latency_waits, block_time))
print("  ratio total / limit          %8.3f" % (total / limit))
print("  overhead per block, median   %8.2f ms  p95 %.2f ms  (%d blocks; from the poll that finds the reply to the next block written)"
      % (statistics.median(ov), p95, blocks))
print("  CPU per second, idle         %8.2f ms/s (%.2f %% of a core; wineserver %.2f ms/s)"
      % (idle / 1000, idle / 10000, idle_srv / 1000))
print("  CPU per second, upload       %8.2f ms/s (%.2f %% of a core; wineserver %.2f ms/s)"
      % (busy / 1000, busy / 10000, busy_srv / 1000))
EOF
    refuse "the transcript does not show the whole upload"
}

# The Bluetooth and IrDA figures from the stand-in's transcript. Its "<"
# lines are the device's bytes as it sends them; they have arrived a byte
# time each later.
report_link() { # transcript link idle busy box idle_srv busy_srv
  python3 - "$@" <<'EOF'
import re, statistics, sys
path, link, idle, busy, box = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
idle_srv, busy_srv = int(sys.argv[6]), int(sys.argv[7])
if link == "bt":
    byte_ms, connect_ms, what = 1000 / 11520, 300, "Bluetooth RFCOMM, 11520 bytes/s each way"
else:
    byte_ms, connect_ms, what = 10 * 1000 / 115200, 100, "IrDA, 115200 baud, half duplex"
lines = []
for l in open(path):
    m = re.match(r"\s*(\d+)\.(\d+) ws2_32 (.*)", l)
    if m:
        lines.append((int(m.group(1)) + int(m.group(2)) / 1000, m.group(3).rstrip("\n")))
t_open = next(t for t, s in lines if s.startswith("socket("))
t_close = next(t for t, s in lines if s.startswith("closesocket("))
total = t_close - t_open
sent = received = blocks = 0
overheads = []
arrived = None
for t, s in lines:
    if s.startswith(">"):
        n = len(s[1:].split())
        sent += n
        if n == 515:
            if blocks > 0 and arrived is not None:
                overheads.append(t - arrived)
            blocks += 1
        arrived = None
    elif s.startswith("<"):
        n = len(s[1:].split())
        received += n
        arrived = t + n * byte_ms
wire = (sent + received) * byte_ms
block_time = blocks * 10
limit = connect_ms + wire + block_time + 2000
ov = sorted(overheads)
p95 = ov[min(len(ov) - 1, int(round(0.95 * (len(ov) - 1))))] if ov else float("nan")
print("%s: %s" % (what, box))
print("  total (socket to close)      %8.1f ms" % total)
print("  link limit                   %8.1f ms  (connect %d + wire %.1f for %d bytes + block time %d + boot wait 2000)"
      % (limit, connect_ms, wire, sent + received, block_time))
print("  ratio total / limit          %8.3f" % (total / limit))
print("  overhead per block, median   %8.2f ms  p95 %.2f ms  (%d blocks; from the reply's arrival to the next block written)"
      % (statistics.median(ov), p95, blocks))
print("  CPU per second, idle         %8.2f ms/s (%.2f %% of a core; wineserver %.2f ms/s)"
      % (idle / 1000, idle / 10000, idle_srv / 1000))
print("  CPU per second, upload       %8.2f ms/s (%.2f %% of a core; wineserver %.2f ms/s)"
      % (busy / 1000, busy / 10000, busy_srv / 1000))
EOF
}

# The Bluetooth LE figures from the stand-ins' transcript. Its "> xx" lines
# are the loader's writes as it makes them, its "< xx" lines the device's
# notifications as a connection event sends them (the loader's callback
# follows at once). The limit replays the exchange on the model's event grid:
# a write waits for the next event, an event carries PER packets each way,
# the device's credit message goes first in the event that takes the bytes,
# and a block's reply is ready block_write_ms after that.
report_ble() { # transcript idle busy box idle_srv busy_srv blocks
  python3 - "$@" <<'EOF'
import math, re, statistics, sys
path, idle, busy, box = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
idle_srv, busy_srv, expected_blocks = int(sys.argv[5]), int(sys.argv[6]), int(sys.argv[7])
interval, per, block_ms, boot_ms = 15, 4, 10, 2000
data = re.compile(r"([<>])((?: [0-9a-f]{2})+)$")
lines = []
for l in open(path, errors="replace"):
    m = re.match(r"\s*(\d+)\.(\d+) BluetoothAPIs (.*)", l)
    if m:
        lines.append((int(m.group(1)) + int(m.group(2)) / 1000, m.group(3).rstrip("\r\n")))
faults = [s for t, s in lines if s.startswith("fault:")]
if faults:
    sys.exit("the stand-in saw faults: %s" % "; ".join(faults[:3]))
ends = [i for i, (t, s) in enumerate(lines) if s.startswith("BluetoothGATTUnregisterEvent -> 0;")]
if not ends:
    sys.exit("the transcript has no end of a connection")
end = ends[-1]
# The upload's connection: its last registration, from the first of the
# GATT calls on the device that lead up to it.
regs = [i for i in range(end) if lines[i][1].startswith("BluetoothGATTRegisterEvent(") and "-> 0x00000000" in lines[i][1]]
if not regs:
    sys.exit("the transcript has no registration")
reg = first = regs[-1]
while first > 0 and lines[first - 1][1].startswith("BluetoothGATT") and \
        not lines[first - 1][1].startswith("BluetoothGATTUnregisterEvent"):
    first -= 1
total = lines[end][0] - lines[first][0]
# The exchanges: the loader's packets up to the device's answer, then the
# device's packets up to the loader's next write.
exchanges = []          # [packets out, bytes out, packets back]
overheads = []
replied = None
blocks = 0
for t, s in lines[reg:end]:
    m = data.match(s)
    if not m:
        continue
    n = len(m.group(2).split())
    if m.group(1) == ">":
        if not exchanges or exchanges[-1][2]:
            exchanges.append([0, 0, 0])
            written = t
        exchanges[-1][0] += 1
        exchanges[-1][1] += n
        if exchanges[-1][1] == 515:     # one image block
            if blocks > 0 and replied is not None:
                overheads.append(written - replied)
            blocks += 1
    else:
        if exchanges:
            exchanges[-1][2] += 1
        replied = t
if blocks != expected_blocks:
    sys.exit("the transcript holds %d block writes, not %d" % (blocks, expected_blocks))
# Each exchange's first packet leaves at the event after the one that
# carried the previous reply (or after the registration); the first event
# also carries the device's buffer announcement.
events = 0
for k, (out, size, back) in enumerate(exchanges):
    wait = math.ceil(block_ms / interval) if size == 515 else 0
    # Without a wait the reply shares its first event with the credit message.
    back += (wait == 0) + (k == 0)
    events += math.ceil(out / per) + wait + math.ceil(back / per) - 1
boot = boot_ms // interval * interval   # the first event after the wait
limit = events * interval + boot
ov = sorted(overheads)
p95 = ov[min(len(ov) - 1, int(round(0.95 * (len(ov) - 1))))] if ov else float("nan")
print("Bluetooth LE, %d ms connection interval, %d packets per event each way: %s" % (interval, per, box))
print("  total (GATT open to close)   %8.1f ms  (first GATT call to the end of the registration)" % total)
print("  link limit                   %8.1f ms  (%d connection events of %d ms + boot wait %d on the event grid;"
      % (limit, events, interval, boot))
print("                                           per exchange, %d: ceil(packets out / %d) + ceil(%d / %d) after a block"
      % (len(exchanges), per, block_ms, interval))
print("                                           + ceil((packets back + credit message) / %d) - 1)" % per)
print("  ratio total / limit          %8.3f" % (total / limit))
print("  overhead per block, median   %8.2f ms  p95 %.2f ms  (%d blocks; from the reply's notification to the next block's first write)"
      % (statistics.median(ov), p95, blocks))
print("  CPU per second, idle         %8.2f ms/s (%.2f %% of a core; wineserver %.2f ms/s)"
      % (idle / 1000, idle / 10000, idle_srv / 1000))
print("  CPU per second, upload       %8.2f ms/s (%.2f %% of a core; wineserver %.2f ms/s)"
      % (busy / 1000, busy / 10000, busy_srv / 1000))
EOF
}

for link in ${PLINSOR_BENCH_LINKS:-usb bt ir ble}; do
  case $link in
    usb) run usb 16; run usb 2 ;;
    bt | ir | ble) run "$link" ;;
    *) echo "unknown link $link" ;;
  esac
done

#!/usr/bin/env bash
# run.sh [usb|bt|ble|ir]: try the loader on this machine, with no device at
# hand. Installs what is needed (tools/setup.sh), builds the Windows i686
# programs and the simulated link (usb, the default: the USB transceiver; bt
# and ir: the stand-in ws2_32.dll with the device behind Bluetooth and IrDA
# sockets; ble: the stand-in BluetoothAPIs.dll, setupapi.dll and cfgmgr32.dll
# in the system folder of a prefix of their own), makes a sample firmware
# image, and starts plinsor.exe under Wine with that image and the link
# chosen. Press Upload and watch the simulated device take the image (a few
# seconds over USB, some more over Bluetooth, Bluetooth LE and IrDA); Check,
# Help and the other controls work as they do on Windows. The device keeps
# its memory (sim-device.txt beside the program): a Check after an Upload
# shows the new firmware, in this session and the next.
#
# Without a display it starts a virtual one (Xvfb) and says how to see it.
#
# run.sh --console [usb|bt|ble|ir] [ARGS...]: the same for the console
# loader, plinsorc.exe, in a folder and a Wine prefix of its own per link:
# with ARGS it runs `plinsorc ARGS` there and ends with its exit code;
# without, it says how to.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
. "$root/tools/lib/session.sh"

usage() {
  echo "usage: bash tools/run.sh [usb|bt|ble|ir]"
  echo "       bash tools/run.sh --console [usb|bt|ble|ir] [plinsorc arguments...]"
  exit 2
}
console=
if [ "${1:-}" = --console ]; then console=1; shift; fi
link=${1:-usb}
[ $# -eq 0 ] || shift
case $link in
  usb | bt | ir | ble) ;;
  *) usage ;;
esac
[ -n "$console" ] || [ $# -eq 0 ] || usage

bin=build/run-win32
built() {
  bash tools/setup.sh
  cmake --preset win32 -B "$bin" >/dev/null
  cmake --build "$bin" --target plinsor plinsorc ftd2xx_sim ws2_32_sim bluetoothapis_sim setupapi_sim \
    cfgmgr32_sim imgtool
}
if [ -n "$console" ]; then
  # A console session shows the loader's lines only; the build's, when it fails.
  mkdir -p "$bin"
  built >"$bin/run-build.log" 2>&1 || { cat "$bin/run-build.log"; exit 1; }
else
  built
fi
wine_tree "$bin" plinsor.exe

# One folder per program and link: a ws2_32.dll beside the program would be
# taken for every link.
program=plinsor.exe
demo=$bin/demo
[ "$link" = usb ] || demo=$bin/demo-$link
if [ -n "$console" ]; then program=plinsorc.exe demo=$bin/console-$link; fi
files=("$program")
[ -n "$console" ] || files+=(plinsor.htm)
case $link in
  usb) files+=(FTD2XX.dll) ;;
  bt | ir) files+=(ws2_32.dll) ;;
esac
mkdir -p "$demo"
wine_files "$demo" "${files[@]}"
case $link in
  usb | ir) link_args=("L=$link") shown="L=$link" ;;
  bt | ble) link_args=("L=$link" "A=Tavirelo Sonder+") shown="L=$link \"A=Tavirelo Sonder+\"" ;;
esac
if [ "$link" = usb ]; then
  # The transceiver as it is on a desk: 921600 baud, the 16 ms latency timer.
  cat >"$demo/ftd2xx-sim.cfg" <<'EOF'
timing = on
latency_ms = 16
transcript = sim-transcript.txt
image = sim-received.bin
device_file = sim-device.txt
EOF
elif [ "$link" = ble ]; then
  # The stand-ins go into the prefix's system folder (below); the device as it
  # is on a desk: a 15 ms connection interval, 4 packets per event.
  cat >"$demo/links-sim.cfg" <<'EOF'
timing = on
transcript = sim-transcript.txt
image = sim-received.bin
device_file = sim-device.txt
[ble]
device = 0A:1B:2C:3D:4E:5F Tavirelo Sonder+
interval_ms = 15
notifications_per_interval = 4
EOF
  rm -f "$demo/sim-transcript.txt"
else
  # The links as they are on a desk: an RFCOMM module with a 115200-baud
  # serial side, IrDA at 115200 baud.
  cat >"$demo/links-sim.cfg" <<'EOF'
timing = on
transcript = sim-transcript.txt
image = sim-received.bin
device_file = sim-device.txt
[bt]
device = 00:1A:7D:DA:71:13 Tavirelo Sonder+
byte_rate = 11520
[ir]
device = A1B2C3D4 Tavirelo Sonder+
baud = 115200
EOF
  rm -f "$demo/sim-transcript.txt" # the stand-in appends to it
fi

# Wine takes the ws2_32.dll beside the program, for that program only;
# Bluetooth LE replaces system libraries: a prefix of its own. The console
# loader has prefixes of its own: one started without a display would set
# up the prefix's desktop without one, and the window would never show.
prefix=$root/build/wineprefix-run
[ -z "$console" ] || prefix+=-console
[ "$link" = ble ] && prefix+=-ble
parts=()
case $link in
  bt | ir) parts+=("links=$program") ;;
  ble) parts+=("ble=$program") ;;
esac
if [ -n "$console" ]; then
  unset DISPLAY
  export WINEPREFIX=${PLINSOR_RUN_CONSOLE_PREFIX:-$prefix}
else
  export WINEPREFIX=${PLINSOR_RUN_PREFIX:-$prefix}
  [ "$link" != ble ] || WINEPREFIX=${PLINSOR_RUN_BLE_PREFIX:-$prefix}
fi
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "Creating the Wine prefix $WINEPREFIX (once, about 20 s)..." >&2
fi
wine_prefix "$WINEPREFIX" "${parts[@]}"

# A sample image: 40 blocks of filler bytes, version 1.3.0.
if [ ! -f "$demo/sample.bin" ]; then
  head -c 20000 /dev/zero | tr '\0' '\125' >"$demo/sample.raw"
  (cd "$demo" && wine_run "$root/$bin/tools/imgtool/imgtool.exe" pack --version 1.3.0 \
      --name "Tavirelo Sonder+ sample firmware" sample.raw sample.bin) >"$demo/sample.txt"
  [ -n "$console" ] || cat "$demo/sample.txt"
fi

if [ -n "$console" ]; then
  if [ $# -gt 0 ]; then
    cd "$demo"
    wine_run plinsorc.exe "$@"
    exit
  fi
  cat <<EOF
The console loader is ready in $demo, with the simulated device
over $link (the device keeps its memory in sim-device.txt). Run it with this
script, which prepares the same again first:
  bash tools/run.sh --console $link list
  bash tools/run.sh --console $link check $shown
  bash tools/run.sh --console $link upload sample.bin $shown
  bash tools/run.sh --console $link --help
or by hand, in that folder:
  cd $demo
  WINEPREFIX=$WINEPREFIX WINEDEBUG=-all wine plinsorc.exe check $shown
EOF
  exit 0
fi

# Help opens plinsor.htm with the page's viewer: Wine's htmlfile class hands
# it to winebrowser, which opens it in the system's browser (xdg-open, or
# dillo from tools/setup.sh). A prefix made without Wine's own HTML engine
# leaves .htm without a class.
wine_reg add 'HKCR\.htm' /ve /d htmlfile /f

if [ -z "${DISPLAY:-}" ]; then
  disp=$(session_free_display 70 99)
  cat <<EOF
No display found. Starting a virtual one: Xvfb :$disp.
To see and use the window, from another terminal:
  x11vnc -display :$disp -nopw     (apt-get install x11vnc; then a VNC viewer on port 5900)
or take a picture of it:
  DISPLAY=:$disp import -window root shot.png
To use a virtual display of your own instead:
  Xvfb :$disp -screen 0 1280x1024x24 &  export DISPLAY=:$disp  &&  bash tools/run.sh
EOF
  session_xvfb "$disp"
fi

args=(sample.bin "${link_args[@]}")
echo "Starting plinsor.exe ${args[*]} (log: $(wine_shared_log))"
cd "$demo"
wine_run plinsor.exe "${args[@]}"

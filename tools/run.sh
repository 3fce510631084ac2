#!/usr/bin/env bash
# run.sh [usb|bt|ble|ir]: try the loader on this machine, with no device at
# hand. Installs what is needed (tools/setup.sh), builds the Windows i686
# program and the simulated link (usb, the default: the USB transceiver; bt
# and ir: the stand-in ws2_32.dll with the device behind Bluetooth and IrDA
# sockets; ble: the stand-in BluetoothAPIs.dll, setupapi.dll and cfgmgr32.dll
# in the system folder of a prefix of their own), makes a sample firmware
# image, and starts plinsor.exe under Wine with that image and the link
# chosen. Press Upload and watch the simulated device take the image (a few
# seconds over USB, some more over Bluetooth, Bluetooth LE and IrDA); Check,
# Help and the other controls work as they do on Windows.
#
# Without a display it starts a virtual one (Xvfb) and says how to see it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
. "$root/tools/lib/session.sh"

link=${1:-usb}
case $link in
  usb | bt | ir | ble) ;;
  *) echo "usage: bash tools/run.sh [usb|bt|ble|ir]"; exit 2 ;;
esac

bash tools/setup.sh

bin=build/run-win32
cmake --preset win32 -B "$bin" >/dev/null
cmake --build "$bin" --target plinsor ftd2xx_sim ws2_32_sim bluetoothapis_sim setupapi_sim cfgmgr32_sim imgtool

# One folder per link: a ws2_32.dll beside the program would be taken for
# every link.
demo=$bin/demo
[ "$link" = usb ] || demo=$bin/demo-$link
mkdir -p "$demo"
cp "$bin/app/plinsor.exe" "$bin/app/plinsor.htm" "$demo/"
args=(sample.bin "L=$link")
if [ "$link" = usb ]; then
  cp "$bin/sim/FTD2XX.dll" "$demo/"
  # The transceiver as it is on a desk: 921600 baud, the 16 ms latency timer.
  cat >"$demo/ftd2xx-sim.cfg" <<'EOF'
timing = on
latency_ms = 16
transcript = sim-transcript.txt
image = sim-received.bin
EOF
elif [ "$link" = ble ]; then
  # The stand-ins go into the prefix's system folder (below); the device as it
  # is on a desk: a 15 ms connection interval, 4 packets per event.
  cat >"$demo/links-sim.cfg" <<'EOF'
timing = on
transcript = sim-transcript.txt
image = sim-received.bin
[ble]
device = 0A:1B:2C:3D:4E:5F Tavirelo Sonder+
interval_ms = 15
notifications_per_interval = 4
EOF
  rm -f "$demo/sim-transcript.txt"
  args+=("A=Tavirelo Sonder+")
else
  cp "$bin/sim/ws2_32.dll" "$demo/"
  # The links as they are on a desk: an RFCOMM module with a 115200-baud
  # serial side, IrDA at 115200 baud.
  cat >"$demo/links-sim.cfg" <<'EOF'
timing = on
transcript = sim-transcript.txt
image = sim-received.bin
[bt]
device = 00:1A:7D:DA:71:13 Tavirelo Sonder+
byte_rate = 11520
[ir]
device = A1B2C3D4 Tavirelo Sonder+
baud = 115200
EOF
  rm -f "$demo/sim-transcript.txt" # the stand-in appends to it
  [ "$link" = bt ] && args+=("A=Tavirelo Sonder+")
fi

export WINEPREFIX=${PLINSOR_RUN_PREFIX:-$root/build/wineprefix-run}
if [ "$link" = ble ]; then
  # Bluetooth LE replaces system libraries: a prefix of its own.
  export WINEPREFIX=${PLINSOR_RUN_BLE_PREFIX:-$root/build/wineprefix-run-ble}
fi
session_wine_env
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "Creating the Wine prefix $WINEPREFIX (once, about 20 s)..."
fi
session_prefix "$WINEPREFIX"
if [ "$link" = ble ]; then
  wine=wine
  . "$root/tools/lib/ble_standins.sh"
  ble_standins_setup || { echo "cannot set up $WINEPREFIX for the stand-ins"; exit 1; }
  ble_standins_install "$bin" i686 || exit 1
elif [ "$link" != usb ]; then
  # Wine takes the ws2_32.dll beside plinsor.exe, for that program only.
  wine reg add 'HKCU\Software\Wine\AppDefaults\plinsor.exe\DllOverrides' /v ws2_32 /d native,builtin /f >/dev/null 2>&1
fi

# A sample image: 40 blocks of filler bytes, version 1.3.0.
if [ ! -f "$demo/sample.bin" ]; then
  head -c 20000 /dev/zero | tr '\0' '\125' >"$demo/sample.raw"
  (cd "$demo" && wine "$root/$bin/tools/imgtool/imgtool.exe" pack --version 1.3.0 \
      --name "Tavirelo Sonder+ sample firmware" sample.raw sample.bin)
fi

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

echo "Starting plinsor.exe ${args[*]} (log: $WINEPREFIX/drive_c/ProgramData/Tavirelo/upgrade.log)"
cd "$demo"
wine plinsor.exe "${args[@]}"

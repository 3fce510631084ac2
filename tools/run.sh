#!/usr/bin/env bash
# run.sh: try the loader on this machine, with no device at hand.
# Installs what is needed (tools/setup.sh), builds the Windows i686 program
# and the simulated USB transceiver, makes a sample firmware image, and starts
# plinsor.exe under Wine with that image and L=usb. Press Upload and watch
# the simulated device take the image (a few seconds); Check, Help and the
# other controls work as they do on Windows.
#
# Without a display it starts a virtual one (Xvfb) and says how to see it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
. "$root/tools/lib/session.sh"

bash tools/setup.sh

bin=build/run-win32
cmake --preset win32 -B "$bin" >/dev/null
cmake --build "$bin" --target plinsor ftd2xx_sim imgtool

demo=$bin/demo
mkdir -p "$demo"
cp "$bin/app/plinsor.exe" "$bin/app/plinsor.htm" "$bin/sim/FTD2XX.dll" "$demo/"
# The transceiver as it is on a desk: 921600 baud, the 16 ms latency timer.
cat >"$demo/ftd2xx-sim.cfg" <<'EOF'
timing = on
latency_ms = 16
transcript = sim-transcript.txt
image = sim-received.bin
EOF

export WINEPREFIX=${PLINSOR_RUN_PREFIX:-$root/build/wineprefix-run}
session_wine_env
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "Creating the Wine prefix $WINEPREFIX (once, about 20 s)..."
fi
session_prefix "$WINEPREFIX"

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

echo "Starting plinsor.exe sample.bin L=usb (log: $WINEPREFIX/drive_c/ProgramData/Tavirelo/upgrade.log)"
cd "$demo"
wine plinsor.exe sample.bin L=usb

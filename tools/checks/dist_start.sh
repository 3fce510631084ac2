#!/usr/bin/env bash
# The release zips start where users run them: each zip is built
# (tools/dist.sh), unpacked into an empty folder, and its plinsor.exe must
# open its main window and close again, under Wine set to Windows XP (a
# 32-bit prefix: Wine takes "winxp" only there) and set to Windows 10 (a
# 64-bit prefix, which runs both zips).
#
# Prefixes of their own: build/wineprefix-xp and build/wineprefix-win10.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${PLINSOR_BUILD_ROOT:-$root/build}
dist=${PLINSOR_DIST_DIR:-$build/dist}
wine=/usr/bin/wine
status=0

PLINSOR_BUILD_ROOT=$build PLINSOR_DIST_DIR=$dist bash "$root/tools/dist.sh" win32 win64 >/dev/null \
  || { echo "FAIL tools/dist.sh"; exit 1; }
cmake --build "$build/win32" -j "${PLINSOR_JOBS:-8}" --target uidriver >/dev/null \
  || { echo "FAIL build of uidriver"; exit 1; }
driver=$build/win32/tools/uidriver.exe
[ -f "$driver" ] || { echo "FAIL the UI driver $driver is missing after the build"; exit 1; }
version=$(sed -n 's/^project(plinsor VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")

. "$root/tools/lib/session.sh"
session_scratch dist-start
session_display 53 90
session_wine_env

# prefix DIR ARCH WINVER: creates the prefix once and sets its Windows version.
prefix() {
  session_prefix "$1" "$2"
  session_prefix_winver "$1" "$3"
}

# starts ZIP PREFIX LABEL: the unpacked exe opens its window and closes.
starts() {
  local zip=$1 pfx=$2 label=$3
  local dir=$work/$label
  mkdir -p "$dir"
  unzip -q "$zip" -d "$dir" || { echo "FAIL $label: cannot unpack $(basename "$zip")"; return 1; }
  [ -f "$dir/plinsor.exe" ] && [ -f "$dir/plinsor.htm" ] \
    || { echo "FAIL $label: the zip does not hold plinsor.exe and plinsor.htm"; return 1; }
  (cd "$dir" && WINEPREFIX=$pfx exec "$wine" plinsor.exe) >"$dir.out" 2>&1 &
  loader_pid=$!
  local out
  out=$(WINEPREFIX=$pfx "$wine" "$driver" wait-window 90 window-rect close wait-gone 30 2>/dev/null | tr -d '\r')
  for _ in $(seq 1 50); do kill -0 "$loader_pid" 2>/dev/null || break; sleep 0.2; done
  kill -0 "$loader_pid" 2>/dev/null && { kill "$loader_pid"; wait "$loader_pid" 2>/dev/null; }
  loader_pid=
  if grep -q "Tavirelo Firmware Loader $version" <<<"$out" && grep -qx gone <<<"$out"; then
    echo "ok   $label: $(basename "$zip") starts, shows its window and closes"
  else
    echo "FAIL $label: $(basename "$zip") did not start and close: $out"
    return 1
  fi
}

xp=$root/build/wineprefix-xp
win10=$root/build/wineprefix-win10
if prefix "$xp" win32 winxp; then
  starts "$dist/plinsor-$version-win32.zip" "$xp" winxp-win32 || status=1
else
  echo "FAIL cannot prepare the Windows XP prefix $xp"; status=1
fi
if prefix "$win10" win64 win10; then
  starts "$dist/plinsor-$version-win32.zip" "$win10" win10-win32 || status=1
  starts "$dist/plinsor-$version-win64.zip" "$win10" win10-win64 || status=1
else
  echo "FAIL cannot prepare the Windows 10 prefix $win10"; status=1
fi
exit $status

#!/usr/bin/env bash
# The DLL search order: users start the loader from download folders, and
# the current folder is also where the settings and image files are looked
# for. A DLL put there by someone else, or beside the program, must never be
# loaded in place of a system DLL, and FTD2XX.dll must never come from the
# current folder.
#
# A marker DLL writes "<its folder>/<its name>.loaded" when it is loaded. Wine
# is told to take only a native BluetoothAPIs.dll ("n"), so that its own
# built-in copy does not hide a wrong search, and to search the current folder
# before the system folder. Cases, each one USB check run
# in the loader under Wine against the simulated transceiver:
#   1. marker BluetoothAPIs.dll in the current folder
#   2. marker BluetoothAPIs.dll beside the program
#   3. marker FTD2XX.dll in the current folder, none beside the program
# 1 and 2: the log says "!Cannot load library BluetoothAPIs.dll", the check
# succeeds, no marker file appears. 3: the log says "!Cannot load library
# FTD2XX.dll", the user gets "Cannot connect.", no marker file appears.
# A probe that loads the marker by bare name first shows the marker works.
#
# PLINSOR_PLANT_TREE (default build/win32) is built first; the Wine prefix is
# build/wineprefix-plant, of its own.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
tree=${PLINSOR_PLANT_TREE:-$root/build/win32}
prefix=${PLINSOR_PLANT_WINEPREFIX:-$root/build/wineprefix-plant}
export WINEDLLOVERRIDES="bluetoothapis=n;mscoree,mshtml="
cc=i686-w64-mingw32-gcc

. "$root/tools/lib/session.sh" # fail counts in $failures: a case is ok when it adds none

if [ ! -f "$tree/build.ninja" ]; then
  cmake --preset win32 -B "$tree" >/dev/null || { fail "configure of $tree"; exit 1; }
fi
cmake --build "$tree" -j "${PLINSOR_JOBS:-8}" --target plinsor ftd2xx_sim uidriver >/dev/null \
  || { fail "build of plinsor, FTD2XX.dll and uidriver in $tree"; exit 1; }
for f in "$tree/app/plinsor.exe" "$tree/sim/FTD2XX.dll" "$tree/tools/uidriver.exe"; do
  [ -f "$f" ] || { fail "$f is missing after the build"; exit 1; }
done

wine_tree "$tree" plinsor.exe || { fail "no Windows build in $tree"; exit 1; }
session_scratch planting
session_display 53 90
wine_prefix "$prefix" || { fail "no Wine prefix $prefix"; exit 1; }

# The marker: on load, it leaves a file named after itself beside itself.
cat >"$work/marker.c" <<'EOF'
#include <windows.h>
BOOL WINAPI DllMain(HINSTANCE self, DWORD why, LPVOID reserved)
{
    (void)reserved;
    if (why == DLL_PROCESS_ATTACH) {
        char path[MAX_PATH + 16];
        DWORD n = GetModuleFileNameA(self, path, MAX_PATH);
        if (n > 0 && n < MAX_PATH) {
            lstrcatA(path, ".loaded");
            HANDLE f = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
            if (f != INVALID_HANDLE_VALUE)
                CloseHandle(f);
        }
    }
    return TRUE;
}
EOF
cat >"$work/probe.c" <<'EOF'
#include <windows.h>
int main(void) { return LoadLibraryA("BluetoothAPIs.dll") ? 0 : 1; }
EOF
$cc -shared -O2 -o "$work/marker.dll" "$work/marker.c" && $cc -O2 -o "$work/probe.exe" "$work/probe.c" \
  || { fail "cannot build the marker DLL"; exit 1; }

log=$(wine_shared_log)

# The worst search order: the current folder before the system folder, as on
# XP before SP2 (SafeDllSearchMode 0). Otherwise a bare-name load would find
# Wine's own system copy first and the current-folder case would prove nothing.
wine_reg add 'HKLM\System\CurrentControlSet\Control\Session Manager' /v SafeDllSearchMode \
  /t REG_DWORD /d 0 /f || { fail "cannot set SafeDllSearchMode"; exit 1; }

# Control: loaded by bare name from the current folder, the marker shows.
mkdir -p "$work/control"
cp "$work/marker.dll" "$work/control/BluetoothAPIs.dll"
(cd "$work/control" && wine_run "$work/probe.exe") >/dev/null 2>&1
if [ -f "$work/control/BluetoothAPIs.dll.loaded" ]; then
  echo "ok   control: a bare-name load takes the marker put there, and the marker shows it"
else
  fail "control: the marker DLL did not show its own load; the cases below would prove nothing"
  exit 1
fi

# one_run CASE CWD PROGRAM_DIR VERB...: the loader started in CWD for one
# USB run, driven with the verbs (the driver's answers in $out) and closed;
# only this run's part of the log in CASE.log.
one_run() {
  local name=$1 cwd=$2 prog=$3 before=0 keep
  shift 3
  [ -f "$log" ] && before=$(wc -c <"$log")
  wine_start --in "$cwd" "$work/$name" "$prog/plinsor.exe" L=usb A=FTSIM001
  wine_drv "$@"
  keep=$out
  wine_drv close wait-gone 30
  wine_finish "$work/$name"
  out=$keep
  [ -f "$log" ] && tail -c +"$((before + 1))" "$log" >"$work/$name.log"
}

# one_check CASE CWD PROGRAM_DIR: one USB check.
one_check() { one_run "$@" wait-window 90 click 120 wait-disabled 120 30 wait-enabled 120 60 no-box 0.5 get-field 112; }

simdir() { # a program folder with the loader and, optionally, the simulated transceiver
  mkdir -p "$1"
  cp "$tree/app/plinsor.exe" "$1/"
  if [ "$2" = with-sim ]; then
    cp "$tree/sim/FTD2XX.dll" "$1/"
    printf 'timing = off\n' >"$1/ftd2xx-sim.cfg"
  fi
}

# 1. In the current folder.
simdir "$work/p1" with-sim
mkdir -p "$work/c1"
cp "$work/marker.dll" "$work/c1/BluetoothAPIs.dll"
one_check case1 "$work/c1" "$work/p1"
grep -qE '^field 112 .+' <<<"$out" || fail "case 1: the check did not complete: $out"
grep -qF '!Cannot load library BluetoothAPIs.dll' "$work/case1.log" \
  || fail "case 1: no \"!Cannot load library BluetoothAPIs.dll\" in the log"
[ -f "$work/c1/BluetoothAPIs.dll.loaded" ] && fail "case 1: BluetoothAPIs.dll was loaded from the current folder"
[ $failures -eq 0 ] && echo "ok   case 1: BluetoothAPIs.dll in the current folder is not loaded"

# 2. Beside the program.
simdir "$work/p2" with-sim
cp "$work/marker.dll" "$work/p2/BluetoothAPIs.dll"
mkdir -p "$work/c2"
s=$failures
one_check case2 "$work/c2" "$work/p2"
grep -qE '^field 112 .+' <<<"$out" || fail "case 2: the check did not complete: $out"
grep -qF '!Cannot load library BluetoothAPIs.dll' "$work/case2.log" \
  || fail "case 2: no \"!Cannot load library BluetoothAPIs.dll\" in the log"
[ -f "$work/p2/BluetoothAPIs.dll.loaded" ] && fail "case 2: BluetoothAPIs.dll was loaded from the program's folder"
[ $failures -eq $s ] && echo "ok   case 2: BluetoothAPIs.dll beside the program is not loaded"

# 3. FTD2XX.dll only in the current folder.
simdir "$work/p3" no-sim
mkdir -p "$work/c3"
cp "$work/marker.dll" "$work/c3/FTD2XX.dll"
s=$failures
one_run case3 "$work/c3" "$work/p3" wait-window 90 click 120 wait-box 30 answer-box OK wait-enabled 120 30
grep -qF 'Cannot connect.' <<<"$out" || fail "case 3: no \"Cannot connect.\" box: $out"
grep -qF '!Cannot load library FTD2XX.dll' "$work/case3.log" \
  || fail "case 3: no \"!Cannot load library FTD2XX.dll\" in the log"
[ -f "$work/c3/FTD2XX.dll.loaded" ] && fail "case 3: FTD2XX.dll was loaded from the current folder"
[ $failures -eq $s ] && echo "ok   case 3: FTD2XX.dll in the current folder is not loaded"

if [ $failures -ne 0 ]; then
  for f in "$work"/case*.log; do [ -f "$f" ] && { echo "--- $(basename "$f")"; tail -n 30 "$f"; }; done
  exit 1
fi
exit 0

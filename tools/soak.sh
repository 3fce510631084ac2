#!/usr/bin/env bash
# soak.sh [RUNS]: a loader that runs all day at a service desk must not leak.
#
# Starts one plinsor.exe under Wine against the simulated transceiver
# (FTD2XX.dll from the sim, its line timing off) and drives it with the UI
# driver through RUNS runs in a row (default 200), alternating Check and
# Upload. Every run must end as it should:
#   Check:  no box, and the transceiver, hardware, bootloader and old firmware
#           fields filled;
#   Upload: the box "Firmware updated succesfully.", the new firmware field
#           showing the image, and the device holding exactly the image bytes.
# After each run it records the process's GDI objects, USER objects, handle
# count and private bytes (uidriver resources: GetGuiResources,
# GetProcessHandleCount, GetProcessMemoryInfo), and, from the Linux side, the
# same process's anonymous resident memory and open file descriptors: Wine 8
# answers the first four with 0 (stubs), while a leaked file, socket or
# buffer shows in the last two. At the end it compares the last tenth of the
# runs with the first tenth after a warm-up: anything that grew beyond a small
# tolerance fails the soak.
#
# The image is made with the image tool, so the soak is also the end-to-end
# test of imgtool's output.
#
# Environment:
#   PLINSOR_SOAK_TREE     Windows build tree (default build/win32); built first
#   PLINSOR_SOAK_WINEPREFIX  Wine prefix (default build/wineprefix-soak): a prefix
#                         of its own, so that no other loader window or test
#                         shares its wineserver
#   DISPLAY               X display; without one a private Xvfb is started
#   PLINSOR_SOAK_FIGURES  where the per-run figures go (default build/soak-figures.txt)
#   PLINSOR_SOAK_SIM      extra lines for the simulated transceiver's settings
# soak.sh --analyse FIGURES RUNS  only compares the figures of an earlier soak.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-200}
[ "$runs" = --analyse ] && runs=${3:-0}
case $runs in '' | *[!0-9]*) echo "usage: soak.sh [RUNS]" >&2; exit 2 ;; esac
[ "$runs" -ge 4 ] || { echo "soak: at least 4 runs" >&2; exit 2; }
tree=${PLINSOR_SOAK_TREE:-$root/build/win32}
export PLINSOR_WINEPREFIX=${PLINSOR_SOAK_WINEPREFIX:-$root/build/wineprefix-soak}
figures=${PLINSOR_SOAK_FIGURES:-$root/build/soak-figures.txt}
wine=/usr/bin/wine
# The same tolerances for every count: a few objects or handles of noise, and
# for private bytes 256 KiB plus 2 % (heap growth settles in the warm-up).
tol_count=3
tol_bytes=262144
tol_percent=2

fail() { echo "soak: FAIL: $*"; exit 1; }

# analyse FIGURES RUNS: did anything grow? Returns 1 if so.
analyse() {
  local runs=$2
  warm=$(( runs / 10 > 2 ? runs / 10 : 2 ))
  window=$(( runs / 10 > 1 ? runs / 10 : 1 ))
  awk -v warm="$warm" -v w="$window" -v n="$runs" -v tc="$tol_count" -v tb="$tol_bytes" -v tp="$tol_percent" '
    /^#/ { next }
    { for (k = 3; k <= 8; k++) v[$1, k] = $k }
    END {
      split("gdi user handles private rss_anon_kb fds", name, " ")
      status = 0
      for (k = 3; k <= 8; k++) {
        a = 0; b = 0
        for (i = warm + 1; i <= warm + w; i++) a += v[i, k]
        for (i = n - w + 1; i <= n; i++) b += v[i, k]
        a /= w; b /= w
        tol = (k == 6) ? tb + a * tp / 100 : (k == 7) ? tb / 1024 + a * tp / 100 : tc
        verdict = (b - a > tol) ? "GREW" : "ok"
        if (verdict != "ok") status = 1
        printf "soak: %-11s first %.0f (runs %d-%d), last %.0f (runs %d-%d), after run 1 %s: %s\n",
               name[k - 2], a, warm + 1, warm + w, b, n - w + 1, n, v[1, k], verdict
      }
      exit status
    }' "$1"
}

if [ "${1:-}" = --analyse ]; then
  analyse "$2" "$3"
  exit $?
fi

# ---- build -------------------------------------------------------------
if [ ! -f "$tree/build.ninja" ]; then
  cmake --preset win32 -B "$tree" >/dev/null || fail "configure of $tree"
fi
cmake --build "$tree" -j "${PLINSOR_JOBS:-8}" --target plinsor ftd2xx_sim uidriver imgtool >/dev/null \
  || fail "build of plinsor, FTD2XX.dll, uidriver and imgtool in $tree"
exe=$tree/app/plinsor.exe
dll=$tree/sim/FTD2XX.dll
driver=$tree/tools/uidriver.exe
tool=$tree/tools/imgtool/imgtool.exe
for f in "$exe" "$dll" "$driver" "$tool"; do [ -f "$f" ] || fail "$f is missing"; done

# ---- display, prefix, working folder -------------------------------------
. "$root/tools/lib/session.sh"
session_scratch soak
session_display 52 90
run_wine() { "$root/tools/wine-run.sh" "$wine" "$@"; }
drive() { run_wine "$driver" "$@" 2>/dev/null | tr -d '\r'; }

cp "$exe" "$dll" "$work/"
cat >"$work/ftd2xx-sim.cfg" <<'EOF'
# The soak's transceiver: one device, no line timing, the received image kept.
timing = off
image = received.bin
EOF
[ -n "${PLINSOR_SOAK_SIM:-}" ] && printf '%s\n' "$PLINSOR_SOAK_SIM" >>"$work/ftd2xx-sim.cfg"
# A raw firmware of 20 000 varied bytes, 40 blocks once packed.
seq 1 6000 | head -c 20000 >"$work/soak.bin"
(cd "$work" && run_wine "$tool" pack --version 4.2.17 --name "Soak image" soak.bin soak.img) \
  >"$work/pack.log" 2>&1 || { cat "$work/pack.log"; fail "imgtool pack"; }
image_length=$(( $(stat -c %s "$work/soak.img") - 2 ))

log=$PLINSOR_WINEPREFIX/drive_c/ProgramData/Tavirelo/upgrade.log
show_log() {
  [ -f "$log" ] && { echo "--- end of upgrade.log"; tail -n 40 "$log"; }
}

# ---- the one process ---------------------------------------------------
(cd "$work" && exec "$root/tools/wine-run.sh" "$wine" plinsor.exe soak.img L=usb A=FTSIM001) \
  >"$work/loader.out" 2>&1 &
loader_pid=$!
out=$(drive wait-window 90) || { echo "$out"; fail "the main window did not appear"; }

: >"$figures"
echo "# run kind gdi user handles private_bytes rss_anon_kb fds" >>"$figures"
ok=0
for i in $(seq 1 "$runs"); do
  if [ $((i % 2)) -eq 1 ]; then
    kind=check
    # The fields are emptied first, so that filled fields prove this run.
    # The run lasts at least the device's 2 s boot wait, so the Check button
    # is disabled well before the driver looks at it again.
    out=$(drive set-field 112 "" set-field 116 "" click 120 sleep 400 wait-enabled 120 30 no-box 0.5 \
      get-field 131 get-field 112 get-field 114 get-field 116 resources)
    rc=$?
    # The old firmware field is filled last, just before the controls come
    # back. Still empty: the click had not been taken when the driver looked
    # (a busy machine), so look again rather than pass or fail on that.
    for _ in 1 2 3; do
      [ $rc -eq 0 ] && ! grep -qE '^field 116 .+' <<<"$out" || break
      sleep 1
      out=$(drive wait-enabled 120 30 no-box 0.5 get-field 131 get-field 112 get-field 114 get-field 116 resources)
      rc=$?
    done
    for id in 131 112 114 116; do
      grep -qE "^field $id .+" <<<"$out" || { rc=1; echo "run $i: field $id empty"; }
    done
  else
    kind=upload
    rm -f "$work/received.bin"
    out=$(drive click 121 wait-box 120 answer-box OK wait-enabled 121 30 get-field 118 resources)
    rc=$?
    grep -qxF 'box Info|Firmware updated succesfully.' <<<"$out" || { rc=1; echo "run $i: no success box"; }
    grep -qE '^field 118 .*Soak image.*4\.2\.17' <<<"$out" || { rc=1; echo "run $i: new firmware field"; }
    # The simulated device writes what it received when the link closes.
    for _ in 1 2 3 4 5 6 7 8 9 10; do [ -f "$work/received.bin" ] && break; sleep 0.2; done
    if ! cmp -s "$work/received.bin" <(head -c "$image_length" "$work/soak.img"); then
      rc=1; echo "run $i: the device did not receive the image"
    fi
  fi
  res=$(grep '^resources ' <<<"$out")
  if [ $rc -ne 0 ] || [ -z "$res" ]; then
    echo "$out"
    show_log
    fail "run $i ($kind) did not end as it should"
  fi
  # resources gdi N user N handles N private N [more]
  read -r _ _ gdi _ user _ handles _ private _ <<<"$res"
  rss=$(awk '/^RssAnon:/ { print $2 }' "/proc/$loader_pid/status" 2>/dev/null)
  fds=$(ls "/proc/$loader_pid/fd" 2>/dev/null | wc -l)
  [ -n "$rss" ] || fail "run $i: the loader process $loader_pid is gone"
  echo "$i $kind $gdi $user $handles $private $rss $fds" >>"$figures"
  ok=$((ok + 1))
  [ $((i % 20)) -eq 0 ] && echo "soak: $i runs, gdi $gdi user $user handles $handles private $private," \
    "rss_anon ${rss} kB, fds $fds"
done

out=$(drive close wait-gone 30) || echo "soak: the window did not close: $out"
for _ in $(seq 1 50); do kill -0 "$loader_pid" 2>/dev/null || break; sleep 0.2; done

analyse "$figures" "$runs"
grew=$?
echo "soak: $ok of $runs runs ended as they should; figures in $figures"
[ $grew -eq 0 ] || fail "resources grew over the runs"
echo "soak: passed"

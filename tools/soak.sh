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
#
# The figures of each run, from three places:
#   - the UI driver, after the run: GDI objects, USER objects, handle count
#     and private bytes (GetGuiResources, GetProcessHandleCount,
#     GetProcessMemoryInfo). Wine 8 answers the first three with 0 (stubs).
#   - the simulated transceiver, inside the loader's process, as the run
#     opens it: GDI objects, windows, kernel handles and heap bytes in use,
#     each counted object by object (sim/figures.cpp). These are the counts
#     that see a leaked brush, window, handle or heap block under Wine.
#   - the Linux side: the process's anonymous resident memory and open file
#     descriptors, where a leaked file, socket or buffer shows too.
# At the end it compares the mean of a window of runs after a warm-up with
# the mean of the last runs: anything that grew beyond its tolerance fails
# the soak. Each window is an even number of runs, so Check and Upload weigh
# the same at both ends, and the two windows start ten runs apart at least,
# so a leak of one object every ten runs moves the mean by one whatever run
# it falls on. A figure that reads 0 or "-" (a stub, or a count that failed
# its own test) is "not measured"; a kind of object that no place measures
# fails the soak, since the soak would be blind to it.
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
prefix=${PLINSOR_SOAK_WINEPREFIX:-$root/build/wineprefix-soak}
figures=${PLINSOR_SOAK_FIGURES:-$root/build/soak-figures.txt}

. "$root/tools/lib/session.sh"
# The soak ends at its first failure.
stop() { fail "soak: $*"; exit 1; }

# analyse FIGURES RUNS: did anything grow? Returns 1 if so, 2 if a kind of
# object went unmeasured everywhere.
analyse() {
  local runs=$2
  awk -v n="$runs" '
    /^#/ { next }
    { for (k = 3; k <= NF; k++) v[$1, k] = $k }
    END {
      # Per figure: its column, the tolerance (objects, or bytes / kB plus a
      # share of the first mean), whether 0 means "not measured" (a stub),
      # and the kind of object it counts. A few objects of noise for the
      # counts, none for windows (half a window: a leak of one every ten runs
      # moves the mean by one); 256 KiB plus 2 % for the process-wide memory
      # figures, where heap growth settles in the warm-up; 16 KiB for the
      # heap blocks in use, which repeat to within a few hundred bytes.
      split("gdi user handles private rss_anon_kb fds sim_gdi sim_windows sim_handles sim_heap", name, " ")
      split("3 3 3 262144 256 3 3 0.5 3 16384", tol, " ")
      split("0 0 0 2 2 0 0 0 0 0", pct, " ")
      split("1 1 1 1 0 0 0 0 0 0", stub, " ")
      split("gdi windows handles memory memory files gdi windows handles memory", kind, " ")
      warm = int(n / 10); if (warm < 2) warm = 2
      w = int(n / 10); w -= w % 2; if (w < 4) w = 4
      if (warm + 2 * w > n) w = int((n - warm) / 2)
      if (w < 1) w = 1
      first = warm + 1; last = n - w + 1
      status = 0
      for (j = 1; j <= 10; j++) {
        k = j + 2
        a = 0; b = 0; measured = 1
        for (i = 1; i <= n; i++) {
          x = v[i, k]
          if (x == "" || x == "-" || (stub[j] && x + 0 <= 0)) measured = 0
        }
        if (!measured) {
          printf "soak: %-11s not measured\n", name[j]
          continue
        }
        seen[kind[j]] = 1
        for (i = first; i < first + w; i++) a += v[i, k]
        for (i = last; i <= n; i++) b += v[i, k]
        a /= w; b /= w
        limit = tol[j] + a * pct[j] / 100
        verdict = (b - a > limit) ? "GREW" : "ok"
        if (verdict != "ok") status = 1
        f = tol[j] < 100 ? "%.2f" : "%.0f"
        printf "soak: %-11s first " f " (runs %d-%d), last " f " (runs %d-%d), after run 1 %s, tolerance " f ": %s\n",
               name[j], a, first, first + w - 1, b, last, n, v[1, k], limit, verdict
      }
      split("gdi windows handles memory files", kinds, " ")
      for (j = 1; j <= 5; j++)
        if (!seen[kinds[j]]) {
          printf "soak: no figure counts %s: the soak is blind to them\n", kinds[j]
          if (status == 0) status = 2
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
  cmake --preset win32 -B "$tree" >/dev/null || stop "configure of $tree"
fi
cmake --build "$tree" -j "${PLINSOR_JOBS:-8}" --target plinsor ftd2xx_sim uidriver imgtool >/dev/null \
  || stop "build of plinsor, FTD2XX.dll, uidriver and imgtool in $tree"
tool=$tree/tools/imgtool/imgtool.exe
for f in app/plinsor.exe sim/FTD2XX.dll tools/uidriver.exe tools/imgtool/imgtool.exe; do
  [ -f "$tree/$f" ] || stop "$tree/$f is missing"
done

# ---- display, prefix, working folder -------------------------------------
wine_tree "$tree" plinsor.exe || stop "no Windows build in $tree"
session_scratch soak
session_display 52 90
wine_prefix "$prefix" || stop "no Wine prefix $prefix"

wine_files "$work" plinsor.exe FTD2XX.dll
cat >"$work/ftd2xx-sim.cfg" <<'EOF'
# The soak's transceiver: one device, no line timing, the received image kept.
timing = off
image = received.bin
figures = sim-figures.txt
EOF
[ -n "${PLINSOR_SOAK_SIM:-}" ] && printf '%s\n' "$PLINSOR_SOAK_SIM" >>"$work/ftd2xx-sim.cfg"
# A raw firmware of 20 000 varied bytes, 40 blocks once packed.
seq 1 6000 | head -c 20000 >"$work/soak.bin"
(cd "$work" && wine_run "$tool" pack --version 4.2.17 --name "Soak image" soak.bin soak.img) \
  >"$work/pack.log" 2>&1 || { cat "$work/pack.log"; stop "imgtool pack"; }
image_length=$(( $(stat -c %s "$work/soak.img") - 2 ))

log=$(wine_shared_log)
show_log() {
  [ -f "$log" ] && { echo "--- end of upgrade.log"; tail -n 40 "$log"; }
}

# ---- the one process ---------------------------------------------------
wine_start "$work" plinsor.exe soak.img L=usb A=FTSIM001
app=$(wine_loader_pid "$work")
wine_drv wait-window 90 || { echo "$out"; stop "the main window did not appear"; }

: >"$figures"
echo "# run kind gdi user handles private_bytes rss_anon_kb fds sim_gdi sim_windows sim_handles sim_heap sim_ms" >>"$figures"
ok=0
for i in $(seq 1 "$runs"); do
  if [ $((i % 2)) -eq 1 ]; then
    kind=check
    # The fields are emptied first, so that filled fields prove this run.
    # The run lasts at least the device's 2 s boot wait: the driver sees the
    # Check button disabled, then waits for it to come back.
    wine_drv set-field 112 "" set-field 116 "" click 120 wait-disabled 120 30 wait-enabled 120 60 no-box 0.5 \
      get-field 131 get-field 112 get-field 114 get-field 116 resources
    rc=$?
    for id in 131 112 114 116; do
      grep -qE "^field $id .+" <<<"$out" || { rc=1; echo "run $i: field $id empty"; }
    done
  else
    kind=upload
    rm -f "$work/received.bin"
    wine_drv click 121 wait-box 120 answer-box OK wait-enabled 121 30 get-field 118 resources
    rc=$?
    grep -qxF 'box Info|Firmware updated succesfully.' <<<"$out" || { rc=1; echo "run $i: no success box"; }
    grep -qE '^field 118 .*Soak image.*4\.2\.17' <<<"$out" || { rc=1; echo "run $i: new firmware field"; }
    # The simulated device writes what it received when the link closes.
    wait_for 30 test -f "$work/received.bin"
    if ! cmp -s "$work/received.bin" <(head -c "$image_length" "$work/soak.img"); then
      rc=1; echo "run $i: the device did not receive the image"
    fi
  fi
  res=$(grep '^resources ' <<<"$out")
  if [ $rc -ne 0 ] || [ -z "$res" ]; then
    echo "$out"
    show_log
    stop "run $i ($kind) did not end as it should"
  fi
  # resources gdi N user N handles N private N [more]
  read -r _ _ gdi _ user _ handles _ private _ <<<"$res"
  rss=$(awk '/^RssAnon:/ { print $2 }' "/proc/$app/status" 2>/dev/null)
  fds=$(ls "/proc/$app/fd" 2>/dev/null | wc -l)
  [ -n "$rss" ] || stop "run $i: the loader process $app is gone"
  # The transceiver's line for this run's open: open N gdi N windows N
  # handles N heap N ms N, "-" for a figure it could not count.
  sim=$(grep "^open $i " "$work/sim-figures.txt" 2>/dev/null)
  [ -n "$sim" ] || stop "run $i: the simulated transceiver wrote no figures for its open"
  read -r _ _ _ sgdi _ swin _ shandles _ sheap _ sms _ <<<"$sim"
  echo "$i $kind $gdi $user $handles $private $rss $fds $sgdi $swin $shandles $sheap $sms" >>"$figures"
  ok=$((ok + 1))
  [ $((i % 20)) -eq 0 ] && echo "soak: $i runs, private $private, rss_anon ${rss} kB, fds $fds," \
    "gdi $sgdi, windows $swin, handles $shandles, heap $sheap"
done

wine_drv close wait-gone 30 || echo "soak: the window did not close: $out"
wait_for 30 process_gone "$app"

analyse "$figures" "$runs"
grew=$?
echo "soak: $ok of $runs runs ended as they should; figures in $figures"
[ $grew -eq 1 ] && stop "resources grew over the runs"
[ $grew -eq 0 ] || stop "a kind of object is not measured"
echo "soak: passed"

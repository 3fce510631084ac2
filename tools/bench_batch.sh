#!/usr/bin/env bash
# bench_batch.sh [BUILD_DIR]
# Batch benchmark: plinsorc.exe updates 1, 8, 32 and 64 simulated USB
# transceivers at once under Wine (serial line at 921600 baud, latency timer
# 16 ms, 10 ms flash time per block), a 127-block image each. The same
# transceivers are first updated one at a time, one loader each with A=: their
# solo times. For each batch it prints every transceiver's total time (from
# its first command to its last reply, in its own log) against its solo time
# and against the link's limit, and the batch's wall time. The figures come
# from tools/bench_batch_report.py.
#
# A measurement, not a test: it never fails on a figure. It does fail on a
# run itself: an exit code other than 0, an image received that differs from
# the one sent, or a log or transcript without every block is reported on
# stderr, and the script exits with 1 without figures.
#
# How a batch is started (PLINSOR_BATCH_MODE):
#   all   one `plinsorc upload IMAGE L=usb --all`, the transceivers all
#         behind one simulated FTD2XX.dll, each child's log beside the
#         batch's (the default when plinsorc --help offers --all);
#   side  one `plinsorc upload IMAGE L=usb A=SERIAL` per transceiver, started
#         side by side, each in a folder of its own with its own copy of the
#         simulated FTD2XX.dll.
#
# BUILD_DIR: a win32 or win64 build tree (default build/bench-win32, built
# here). PLINSOR_BATCH_SIZES: the batches (default "1 8 32 64"); PLINSOR_BATCH_ROUNDS:
# how many times each solo run and batch is repeated, the median quoted
# (default 3); PLINSOR_BATCH_BLOCKS: the image's blocks (default 127). Uses a
# Wine prefix of its own (PLINSOR_BATCH_PREFIX); no display.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
. "$root/tools/lib/session.sh"

bin=${1:-}
if [ -z "$bin" ]; then
  bash tools/setup.sh
  bin=build/bench-win32
  cmake --preset win32 -B "$bin" >/dev/null
  cmake --build "$bin" --target plinsorc ftd2xx_sim >/dev/null
fi
bin=$(cd "$bin" && pwd)
wine_tree "$bin"
sizes=${PLINSOR_BATCH_SIZES:-1 8 32 64}
rounds=${PLINSOR_BATCH_ROUNDS:-3}
blocks=${PLINSOR_BATCH_BLOCKS:-127}
most=0
for n in $sizes; do [ "$n" -gt "$most" ] && most=$n; done

# A console program: no display, so that the prefix never sets up a desktop.
unset DISPLAY
# Wine's services start here, not with a run.
wine_prefix "${PLINSOR_BATCH_PREFIX:-$root/build/wineprefix-bench-batch}" keep services

mode=${PLINSOR_BATCH_MODE:-}
if [ -z "$mode" ]; then
  help=$(wine_run "$bin/app/plinsorc.exe" --help 2>/dev/null || true)
  mode=side
  [[ $help == *--all* ]] && mode=all
fi
case $mode in
  all | side) ;;
  *) echo "bench-batch: PLINSOR_BATCH_MODE is all or side, not $mode" >&2; exit 2 ;;
esac

work=$bin/bench-batch
rm -rf "$work"
mkdir -p "$work"
python3 tools/lib/mkimage.py "$work/fw.bin" "$blocks"
serial() { printf 'FTBAT%03d' "$1"; }

refuse() { # reason
  echo "bench-batch: $1; no figures" >&2
  exit 1
}

# The settings of one simulated transceiver, or (all) of every one of a batch.
# Every loader of a batch writes one transcript, so only a solo run's is read.
sim_settings() { # first count
  local i
  for ((i = $1; i < $1 + $2; i++)); do echo "device = $(serial "$i") 0 Tavirelo Sonder*"; done
  printf 'timing = on\nlatency_ms = 16\nblock_write_ms = 10\ntranscript = transcript.txt\nimage = received-{serial}.bin\n'
}

# One transceiver's own folder: the loader, the simulated driver and its
# settings, with the process's figures at its open (a batch's loaders would
# all write the one file of their shared settings).
setup_one() { # dir index
  wine_files "$1" plinsorc.exe FTD2XX.dll
  cp "$work/fw.bin" "$1/"
  { sim_settings "$2" 1; echo "figures = figures.txt"; } >"$1/ftd2xx-sim.cfg"
}

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# Updates transceivers first..first+count-1 at once, in dir; the batch's
# wall time (the first start to the last exit) in dir/wall_ms, what its
# processes cost in dir/resources. Every run must end with 0.
batch() { # dir first count [side]
  local d=$1 first=$2 count=$3 how=${4:-$mode} i t0 pids=() sampler
  mkdir -p "$d"
  python3 tools/proc_sample.py "$WINEPREFIX" "$d/resources" &
  sampler=$!
  t0=$(now_ms)
  if [ "$how" = all ]; then
    wine_files "$d" plinsorc.exe FTD2XX.dll
    cp "$work/fw.bin" "$d/"
    sim_settings "$first" "$count" >"$d/ftd2xx-sim.cfg"
    (cd "$d" && wine_run plinsorc.exe upload fw.bin L=usb --all --log run.log >out 2>err) || refuse "$d: exit code $?"
  else
    for ((i = first; i < first + count; i++)); do
      setup_one "$d/$i" "$i"
      wine_start --split "$d/$i" plinsorc.exe upload fw.bin L=usb "A=$(serial "$i")" --log run.log
      pids+=("$loader_pid")
    done
    for i in "${!pids[@]}"; do
      wait "${pids[$i]}"
      [ "$(cat "$d/$((first + i))/rc")" = 0 ] || refuse "$d/$((first + i)): exit code $(cat "$d/$((first + i))/rc")"
    done
  fi
  echo $(($(now_ms) - t0)) >"$d/wall_ms"
  kill "$sampler" && wait "$sampler"
}

# The log and received image of transceiver i of a batch folder.
files_of() { # dir i [side]
  if [ "${3:-$mode}" = all ]; then
    echo "$1/run-$(serial "$2").log $1/received-$(serial "$2").bin"
  else
    echo "$1/$2/run.log $1/$2/received-$(serial "$2").bin"
  fi
}

# The log of transceiver i, once its image is the one sent.
whole() { # what dir i [side]
  local log img
  read -r log img <<<"$(files_of "$2" "$3" "${4:-}")"
  cmp -s <(head -c $((blocks * 512)) "$work/fw.bin") "$img" 2>/dev/null || refuse "$1: the image received differs"
  echo "$log"
}

# Every round: each transceiver alone, then each batch.
echo "bench-batch: $blocks blocks each, $rounds round(s), batches of $sizes, mode $mode ($(basename "$bin"))"
batch "$work/warm-up" 1 1 side # Wine's first start-up, not counted
[ "$mode" = side ] || batch "$work/warm-up-all" 1 1
args=(--blocks "$blocks")
for ((r = 1; r <= rounds; r++)); do
  for ((i = 1; i <= most; i++)); do
    d=$work/r$r/solo$i
    batch "$d" "$i" 1 side
    log=$(whole "solo $i" "$d" "$i" side)
    args+=(--solo "$i" "$log" "$d/$i/transcript.txt" "$(cat "$d/wall_ms")" --figures "$d/$i/figures.txt")
  done
  for n in $sizes; do
    d=$work/r$r/batch$n
    batch "$d" 1 "$n"
    for ((i = 1; i <= n; i++)); do
      log=$(whole "batch of $n, transceiver $i" "$d" "$i")
      args+=(--run "$n" "$i" "$log")
    done
    args+=(--wall "$n" "$(cat "$d/wall_ms")" --resources "$n" "$d/resources")
  done
done
python3 tools/bench_batch_report.py "${args[@]}" || refuse "the transcripts do not show whole uploads"

#!/usr/bin/env python3
"""bench_batch_report.py --blocks N [--solo I LOG TRANSCRIPT WALL_MS]... [--run SIZE I LOG]... [--wall SIZE MS]...
                       [--figures FILE]... [--resources SIZE FILE]...

The figures of tools/bench_batch.sh: for each batch of SIZE transceivers
updated at once, each transceiver's total time against its solo time (the
same transceiver updated alone, --solo) and against the link's limit, and
the batch's wall time against a solo run's. A total is the time from a
run's first command to its last reply, from the stamps of the loader's log
of that transceiver (LOG). Every figure is the median over the rounds given
(a round is one --solo per transceiver and one --run per transceiver and
batch), with the spread. A log or transcript that does not show a whole
upload prints no figures and exits with its reason.

The link's limit for one upload, under the simulator's timing model
(sim/README.md), from a solo run's transcript: every byte of the exchange,
both ways, on the serial line at the 921600 baud the loader sets, 10 bit
times a byte (8N1), plus the device's flash time per block (block_write_ms
= 10). On top of it come the loader's and the device's own waits, given
beside it: the 2 s boot wait and the latency timer (16 ms) that each short
packet from the device waits for.

What a batch costs (--resources, tools/proc_sample.py's samples of each
batch, median over the rounds): its memory and the CPU time of its loaders
and of the wineserver, each per transceiver, the CPU also as a share of one
core over a solo upload's wall time; and the handles a loader holds at its
open (--figures, the simulated driver's figures of the solo runs), to which
a batch adds three per loader: its process and its two pipes. The goals
(every transceiver within 2 % of its time alone, the wall time within 1.1
times one upload) are printed beside the figures."""
import argparse
import statistics
import sys
from collections import defaultdict

from log_reader import runs_of, transcript_of

BYTE_MS = 10 * 1000 / 921600
FLASH_MS = 10
LATENCY_MS = 16
BOOT_MS = 2000
BLOCK = 515
PACKET = 62


def run_time(path, blocks):
    """The last run of the log: its first command to its last reply, in ms."""
    runs = runs_of(path)
    if not runs or not runs[-1]:
        sys.exit("%s: no run" % path)
    run = runs[-1]
    written = sum(1 for t, s in run if s.startswith("< CMD_WRITE_FIRM"))
    if written != blocks or not run[-1][1].startswith("> REP_START_FIRM 00"):
        sys.exit("%s: %d blocks written, not %d, or no firmware start" % (path, written, blocks))
    return run[-1][0] - run[0][0]


def line_time(path, blocks):
    """(line ms, short packets) of a transcript's upload: every byte both
    ways, and the packets from the device that waited for the latency timer."""
    sent = received = written = short = 0
    for t, s in transcript_of(path):
        if s[:1] in ("<", ">"):
            n = len(s[1:].split())
            if s[0] == ">":
                sent += n
                written += n == BLOCK
            else:
                received += n
                short += n < PACKET
    if written != blocks:
        sys.exit("%s: %d block writes, not %d" % (path, written, blocks))
    return (sent + received) * BYTE_MS, short


def resources_of(path):
    """proc_sample.py's figures of one batch, by key."""
    with open(path) as f:
        return {k: int(v) for k, v in (line.split() for line in f if line.strip())}


def cost_line(size, samples, solo_wall_ms):
    """What a batch of size cost, per transceiver, median over its rounds."""
    m = {k: statistics.median(s[k] for s in samples) for k in samples[0]}
    loader_ms = m["cpu_loaders_ms"] / size
    server_ms = m["cpu_server_ms"] / size
    return ("  cost (the batch's own process included): %d plinsorc processes at the peak, memory %.0f MB ="
            " %.1f MB a transceiver (resident %.1f MB a transceiver); CPU a transceiver %.0f ms in the loaders +"
            " %.0f ms in the wineserver = %.1f %% of one core over a solo upload"
            % (m["loaders_peak"], m["pss_peak_kb"] / 1024,
               m["pss_peak_kb"] / 1024 / size, m["rss_peak_kb"] / 1024 / size, loader_ms, server_ms,
               100 * (loader_ms + server_ms) / solo_wall_ms))


def handles_line(paths):
    """The handles, GDI objects and heap of a loader at its open (solo runs)."""
    opens = []
    for path in paths:
        with open(path) as f:
            for line in f:
                w = line.split()
                opens.append({w[k]: w[k + 1] for k in range(0, len(w) - 1, 2)})
    def median_of(key):
        values = [int(o[key]) for o in opens if o.get(key, "-") != "-"]
        return "%d" % statistics.median(values) if values else "not measured"
    return ("a loader at its open (the simulated driver's figures, %d solo runs): handles %s, GDI objects %s,"
            " heap %s bytes; a batch holds 3 handles a loader (its process, its two pipes)"
            % (len(opens), median_of("handles"), median_of("gdi"), median_of("heap")))


def spread(values):
    return "%.0f-%.0f" % (min(values), max(values)) if len(values) > 1 else "-"


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--blocks", type=int, required=True)
    p.add_argument("--solo", nargs=4, action="append", default=[])
    p.add_argument("--run", nargs=3, action="append", default=[])
    p.add_argument("--wall", nargs=2, action="append", default=[])
    p.add_argument("--figures", action="append", default=[])
    p.add_argument("--resources", nargs=2, action="append", default=[])
    a = p.parse_args()

    solo, solo_wall, limits = defaultdict(list), [], {}
    for i, log, transcript, wall in a.solo:
        solo[int(i)].append(run_time(log, a.blocks))
        solo_wall.append(float(wall))
        limits[int(i)] = line_time(transcript, a.blocks)
    runs = defaultdict(list)
    for size, i, log in a.run:
        runs[(int(size), int(i))].append(run_time(log, a.blocks))
    walls = defaultdict(list)
    for size, ms in a.wall:
        walls[int(size)].append(float(ms))
    costs = defaultdict(list)
    for size, path in a.resources:
        costs[int(size)].append(resources_of(path))

    rounds = len(solo_wall) // max(len(solo), 1)
    line, short = limits[min(limits)]
    flash = a.blocks * FLASH_MS
    limit = line + flash
    waits = BOOT_MS + short * LATENCY_MS
    print("link limit per upload %.1f ms: line %.1f (every byte both ways at 921600 baud, 10 bit times a byte)"
          " + flash %d (%d blocks x %d ms)" % (limit, line, flash, a.blocks, FLASH_MS))
    print("  on top: boot wait %d + latency timer %d x %d ms = %d ms; limit and waits %.1f ms"
          % (BOOT_MS, short, LATENCY_MS, waits - BOOT_MS, limit + waits))
    print("total: a run's first command to its last reply (its log); solo wall time, a loader's start to its"
          " exit: %.0f ms, median of %d" % (statistics.median(solo_wall), len(solo_wall)))
    if a.figures:
        print(handles_line(a.figures))
    for size in sorted(walls):
        print()
        print("%d at once: wall time %.0f ms (spread %s, %.2f x solo), median of %d round(s)"
              % (size, statistics.median(walls[size]), spread(walls[size]),
                 statistics.median(walls[size]) / statistics.median(solo_wall), rounds))
        print("  transceiver  total ms  (spread)     solo ms  (spread)    total/solo  total/limit  total/(limit+waits)")
        for i in range(1, size + 1):
            t, s = runs[(size, i)], solo[i]
            mt, ms = statistics.median(t), statistics.median(s)
            print("  %11d  %8.1f  (%-11s)  %7.1f  (%-11s)  %9.3f  %11.3f  %19.3f"
                  % (i, mt, spread(t), ms, spread(s), mt / ms, mt / limit, mt / (limit + waits)))
        worst = max(statistics.median(runs[(size, i)]) / statistics.median(solo[i]) for i in range(1, size + 1))
        wall = statistics.median(walls[size]) / statistics.median(solo_wall)
        print("  goals: worst total/solo %.3f (at most 1.02: %s), wall/solo %.2f (at most 1.1: %s)"
              % (worst, "met" if worst <= 1.02 else "missed", wall, "met" if wall <= 1.1 else "missed"))
        if costs[size]:
            print(cost_line(size, costs[size], statistics.median(solo_wall)))


if __name__ == "__main__":
    main()

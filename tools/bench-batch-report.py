#!/usr/bin/env python3
"""bench-batch-report.py --blocks N [--solo I TRANSCRIPT WALL_MS]... [--run SIZE I TRANSCRIPT]... [--wall SIZE MS]...

The figures of tools/bench-batch.sh, from the transcripts of the simulated
transceivers: for each batch of SIZE transceivers updated at once, each
transceiver's total time (its link's open to close) against its solo time
(the same transceiver updated alone, --solo) and against the link's limit,
and the batch's wall time against a solo run's. Every figure is the median
over the rounds given (a round is one --solo per transceiver and one --run
per transceiver and batch), with the spread. A transcript that does not show
a whole upload prints no figures and exits with its reason.

The link's limit for one upload, under the simulator's timing model
(sim/README.md): every byte of the exchange, both ways, on the serial line at
the 921600 baud the loader sets, 10 bit times a byte (8N1), plus the
device's flash time per block (block_write_ms = 10). On top of it come the
loader's and the device's own waits, given beside it: the 2 s boot wait and
the latency timer (16 ms) that each short packet from the device waits for."""
import argparse
import statistics
import sys
from collections import defaultdict

from log_reader import transcript_of

BYTE_MS = 10 * 1000 / 921600
FLASH_MS = 10
LATENCY_MS = 16
BOOT_MS = 2000
BLOCK = 515
PACKET = 62


def upload(path, blocks):
    """(total, line, short packets) of one transcript's upload, in ms."""
    lines = transcript_of(path)
    t_open = next((t for t, s in lines if s.startswith("FT_CreateDeviceInfoList") or s.startswith("FT_OpenEx")), None)
    t_close = next((t for t, s in lines if s.startswith("FT_Close")), None)
    if t_open is None or t_close is None:
        sys.exit("%s: no link %s" % (path, "open" if t_open is None else "close"))
    sent = received = written = short = 0
    for t, s in lines:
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
    return t_close - t_open, (sent + received) * BYTE_MS, short


def spread(values):
    return "%.0f-%.0f" % (min(values), max(values)) if len(values) > 1 else "-"


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--blocks", type=int, required=True)
    p.add_argument("--solo", nargs=3, action="append", default=[])
    p.add_argument("--run", nargs=3, action="append", default=[])
    p.add_argument("--wall", nargs=2, action="append", default=[])
    a = p.parse_args()

    solo, solo_wall, limits = defaultdict(list), [], {}
    for i, path, wall in a.solo:
        total, line, short = upload(path, a.blocks)
        solo[int(i)].append(total)
        solo_wall.append(float(wall))
        limits[int(i)] = (line, short)
    runs = defaultdict(list)
    for size, i, path in a.run:
        total, _, _ = upload(path, a.blocks)
        runs[(int(size), int(i))].append(total)
    walls = defaultdict(list)
    for size, ms in a.wall:
        walls[int(size)].append(float(ms))

    rounds = len(solo_wall) // max(len(solo), 1)
    line, short = limits[min(limits)]
    flash = a.blocks * FLASH_MS
    limit = line + flash
    waits = BOOT_MS + short * LATENCY_MS
    print("link limit per upload %.1f ms: line %.1f (every byte both ways at 921600 baud, 10 bit times a byte)"
          " + flash %d (%d blocks x %d ms)" % (limit, line, flash, a.blocks, FLASH_MS))
    print("  on top: boot wait %d + latency timer %d x %d ms = %d ms; limit and waits %.1f ms"
          % (BOOT_MS, short, LATENCY_MS, waits - BOOT_MS, limit + waits))
    print("solo wall time (a loader's start to its exit) %.0f ms, median of %d" % (statistics.median(solo_wall),
                                                                                len(solo_wall)))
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


if __name__ == "__main__":
    main()

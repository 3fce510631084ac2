#!/usr/bin/env python3
"""log_times.py LOG [--latency MS] [--block-ms MS] [--run N]

The exchange times of one run, read from the loader's own log
(upgrade.log): each command to its reply, each block to its reply, each
reply to the next block, the boot wait and the whole upload. With the
latency timer and the device's flash time per block it also prints what
the simulated transceiver's model gives for a block, to compare with.

The log's stamps are the tick count in ms (modulo 65536). On Windows the
tick moves in steps of 10 to 16 ms, so single intervals come out as whole
steps; the mean over the blocks of an upload is the figure to compare.

--run N picks the Nth run of the file (1 = first, -1 = last, the default:
the last run that wrote a block, else the last run)."""
import argparse
import statistics
import sys

from log_reader import runs_of

LINE_BAUD = 921600
BLOCK_FRAME = 515          # bytes on the line per block: prefix, code, 512 data
REPLY_FRAME = 3            # REP_WRITE_FIRM: prefix, code, status


def delta(a, b):
    return (b - a) % 65536


def figures(values):
    if not values:
        return "none"
    return "mean %6.1f  median %5.1f  min %3d  max %4d  (%d)" % (
        statistics.mean(values), statistics.median(values), min(values), max(values), len(values))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("log")
    ap.add_argument("--latency", type=float, help="the transceiver's latency timer, ms")
    ap.add_argument("--block-ms", type=float, help="the device's flash time per block, ms")
    ap.add_argument("--run", type=int)
    a = ap.parse_args()

    runs = runs_of(a.log)
    if not runs:
        sys.exit("no run in %s" % a.log)
    if a.run is not None:
        run = runs[a.run - 1 if a.run > 0 else a.run]
    else:
        with_blocks = [r for r in runs if any(t.startswith("< CMD_WRITE_FIRM") for _, t in r)]
        run = (with_blocks or runs)[-1]

    to_reply = {}                 # command name -> [ms]
    block_reply, reply_block = [], []
    sent = None                   # (stamp, command name) waiting for its reply
    last_block_reply = None
    boot_reply = boot_wait = first_block = start_reply = None
    for stamp, text in run:
        words = text.split()
        if text.startswith("< ") and len(words) > 1:
            name = words[1]
            if name == "CMD_WRITE_FIRM":
                if first_block is None:
                    first_block = stamp
                if last_block_reply is not None:
                    reply_block.append(delta(last_block_reply, stamp))
            if name == "CMD_GET_BOOT_INFO" and boot_reply is not None and boot_wait is None:
                boot_wait = delta(boot_reply, stamp)
            sent = (stamp, name)
            last_block_reply = None
        elif text.startswith("> ") and len(words) > 1 and sent:
            ms = delta(sent[0], stamp)
            if sent[1] == "CMD_WRITE_FIRM":
                block_reply.append(ms)
                last_block_reply = stamp
            else:
                to_reply.setdefault(sent[1], []).append(ms)
            if words[1] == "REP_BOOT":
                boot_reply = stamp
            if words[1] == "REP_START_FIRM" and first_block is not None:
                start_reply = stamp
            sent = None

    print("%d trace lines; %d blocks" % (len(run), len(block_reply)))
    for name, values in to_reply.items():
        print("  %-26s -> reply  %s" % (name, figures(values)))
    print("  block written -> its reply       %s" % figures(block_reply))
    print("  reply -> next block written      %s" % figures(reply_block))
    if boot_wait is not None:
        print("  boot wait (REP_BOOT -> CMD_GET_BOOT_INFO)  %d ms" % boot_wait)
    if first_block is not None and start_reply is not None:
        print("  first block -> REP_START_FIRM    %d ms" % delta(first_block, start_reply))
    if a.latency is not None and a.block_ms is not None:
        byte_ms = 10 * 1000 / LINE_BAUD
        line_ms = (BLOCK_FRAME + REPLY_FRAME) * byte_ms
        print("  model for a block: line %.1f + flash %.1f + latency timer %.1f = %.1f ms, plus up to 1 ms of polling"
              % (line_ms, a.block_ms, a.latency, line_ms + a.block_ms + a.latency))


if __name__ == "__main__":
    main()

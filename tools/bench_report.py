#!/usr/bin/env python3
"""bench_report.py LINK TRANSCRIPT BOX IDLE BUSY IDLE_SRV BUSY_SRV [--latency MS] [--blocks N]

The figures of one run of tools/bench.sh, from the transcript that the
simulated transceiver (LINK usb) or the link's stand-ins (bt, ir, ble) wrote:
the total time, the link's own limit for the same exchange under the
simulator's timing model, their ratio, the loader's overhead per block and
its CPU time per second. BOX is the box the run ended with; IDLE and BUSY
are the loader's CPU use idle and during the upload, IDLE_SRV and BUSY_SRV
the wineserver's, all in microseconds per second. --latency is the latency
timer of a usb run; --blocks, the block writes the transcript must hold.
A transcript that does not show the whole upload prints no figures and
exits with its reason."""
import argparse
import math
import re
import statistics
import sys

from log_reader import transcript_of

BOOT_MS = 2000  # the device's boot wait after the last block
BLOCK_MS = 10   # the stand-ins' flash time per block (block_write_ms)
BLOCK = 515     # bytes of one image block on the link


def p95(values):
    ov = sorted(values)
    return ov[min(len(ov) - 1, int(round(0.95 * (len(ov) - 1))))] if ov else float("nan")


def check_blocks(blocks, expected):
    if expected is not None and blocks != expected:
        sys.exit("the transcript holds %d block writes, not %d" % (blocks, expected))


def print_tail(total, limit, overheads, blocks, measured, a):
    """The lines every run ends with: the ratio, the overhead per block and
    the CPU use."""
    print("  ratio total / limit          %8.3f" % (total / limit))
    print("  overhead per block, median   %8.2f ms  p95 %.2f ms  (%d blocks; %s)"
          % (statistics.median(overheads), p95(overheads), blocks, measured))
    print("  CPU per second, idle         %8.2f ms/s (%.2f %% of a core; wineserver %.2f ms/s)"
          % (a.idle / 1000, a.idle / 10000, a.idle_srv / 1000))
    print("  CPU per second, upload       %8.2f ms/s (%.2f %% of a core; wineserver %.2f ms/s)"
          % (a.busy / 1000, a.busy / 10000, a.busy_srv / 1000))


def report_usb(a):
    """The simulated transceiver: a serial line at 921600 baud behind the
    latency timer. A short packet from the device leaves when the timer runs
    out."""
    lat = a.latency
    byte_ms = 10 * 1000 / 921600          # 8N1: 10 bit times per byte
    lines = transcript_of(a.transcript)
    t_open = next((t for t, s in lines if s.startswith("FT_CreateDeviceInfoList") or s.startswith("FT_OpenEx")), None)
    t_close = next((t for t, s in lines if s.startswith("FT_Close")), None)
    if t_open is None or t_close is None:
        sys.exit("the transcript has no link %s" % ("open" if t_open is None else "close"))
    total = t_close - t_open
    wire = latency_waits = 0.0
    blocks = 0
    overheads = []
    pending_reply = None
    for t, s in lines:
        if s.startswith(">") or s.startswith("<"):
            n = len(s[1:].split())
            wire += n * byte_ms
        if s.startswith("<"):
            n = len(s[1:].split())
            if n < 62:                      # a short packet leaves when the timer runs out
                latency_waits += lat
            pending_reply = t
        if s.startswith(">"):
            n = len(s[1:].split())
            if n == BLOCK:
                if blocks > 0 and pending_reply is not None:
                    overheads.append(t - pending_reply)
                blocks += 1
            pending_reply = None
    check_blocks(blocks, a.blocks)
    block_time = blocks * BLOCK_MS
    limit = wire + latency_waits + block_time + BOOT_MS
    print("latency timer %2d ms: %s" % (lat, a.box))
    print("  total (link open to close)   %8.1f ms" % total)
    print("  link limit                   %8.1f ms  (wire %.1f + latency waits %.0f + block time %d + boot wait 2000)"
          % (limit, wire, latency_waits, block_time))
    print_tail(total, limit, overheads, blocks,
               "from the poll that finds the reply to the next block written", a)


def report_socket(a):
    """Classic Bluetooth and IrDA through the stand-in ws2_32.dll. Its "<"
    lines are the device's bytes as it sends them; they have arrived a byte
    time each later."""
    if a.link == "bt":
        byte_ms, connect_ms, what = 1000 / 11520, 300, "Bluetooth RFCOMM, 11520 bytes/s each way"
    else:
        byte_ms, connect_ms, what = 10 * 1000 / 115200, 100, "IrDA, 115200 baud, half duplex"
    lines = transcript_of(a.transcript, "ws2_32")
    t_open = next(t for t, s in lines if s.startswith("socket("))
    t_close = next(t for t, s in lines if s.startswith("closesocket("))
    total = t_close - t_open
    sent = received = blocks = 0
    overheads = []
    arrived = None
    for t, s in lines:
        if s.startswith(">"):
            n = len(s[1:].split())
            sent += n
            if n == BLOCK:
                if blocks > 0 and arrived is not None:
                    overheads.append(t - arrived)
                blocks += 1
            arrived = None
        elif s.startswith("<"):
            n = len(s[1:].split())
            received += n
            arrived = t + n * byte_ms
    check_blocks(blocks, a.blocks)
    wire = (sent + received) * byte_ms
    block_time = blocks * BLOCK_MS
    limit = connect_ms + wire + block_time + BOOT_MS
    print("%s: %s" % (what, a.box))
    print("  total (socket to close)      %8.1f ms" % total)
    print("  link limit                   %8.1f ms  (connect %d + wire %.1f for %d bytes + block time %d + boot wait 2000)"
          % (limit, connect_ms, wire, sent + received, block_time))
    print_tail(total, limit, overheads, blocks, "from the reply's arrival to the next block written", a)


def report_ble(a):
    """Bluetooth LE through the stand-in BluetoothAPIs.dll. Its "> xx" lines
    are the loader's writes as it makes them, its "< xx" lines the device's
    notifications as a connection event sends them (the loader's callback
    follows at once). The limit replays the exchange on the model's event
    grid: a write waits for the next event, an event carries PER packets each
    way, the device's credit message goes first in the event that takes the
    bytes, and a block's reply is ready BLOCK_MS after that."""
    interval, per = 15, 4
    data = re.compile(r"([<>])((?: [0-9a-f]{2})+)$")
    lines = transcript_of(a.transcript, "BluetoothAPIs")
    faults = [s for t, s in lines if s.startswith("fault:")]
    if faults:
        sys.exit("the stand-in saw faults: %s" % "; ".join(faults[:3]))
    ends = [i for i, (t, s) in enumerate(lines) if s.startswith("BluetoothGATTUnregisterEvent -> 0;")]
    if not ends:
        sys.exit("the transcript has no end of a connection")
    end = ends[-1]
    # The upload's connection: its last registration, from the first of the
    # GATT calls on the device that lead up to it.
    regs = [i for i in range(end)
            if lines[i][1].startswith("BluetoothGATTRegisterEvent(") and "-> 0x00000000" in lines[i][1]]
    if not regs:
        sys.exit("the transcript has no registration")
    reg = first = regs[-1]
    while first > 0 and lines[first - 1][1].startswith("BluetoothGATT") and \
            not lines[first - 1][1].startswith("BluetoothGATTUnregisterEvent"):
        first -= 1
    total = lines[end][0] - lines[first][0]
    # The exchanges: the loader's packets up to the device's answer, then the
    # device's packets up to the loader's next write.
    exchanges = []          # [packets out, bytes out, packets back]
    overheads = []
    replied = None
    blocks = 0
    for t, s in lines[reg:end]:
        m = data.match(s)
        if not m:
            continue
        n = len(m.group(2).split())
        if m.group(1) == ">":
            if not exchanges or exchanges[-1][2]:
                exchanges.append([0, 0, 0])
                written = t
            exchanges[-1][0] += 1
            exchanges[-1][1] += n
            if exchanges[-1][1] == BLOCK:
                if blocks > 0 and replied is not None:
                    overheads.append(written - replied)
                blocks += 1
        else:
            if exchanges:
                exchanges[-1][2] += 1
            replied = t
    check_blocks(blocks, a.blocks)
    # Each exchange's first packet leaves at the event after the one that
    # carried the previous reply (or after the registration); the first event
    # also carries the device's buffer announcement.
    events = 0
    for k, (out, size, back) in enumerate(exchanges):
        wait = math.ceil(BLOCK_MS / interval) if size == BLOCK else 0
        # Without a wait the reply shares its first event with the credit message.
        back += (wait == 0) + (k == 0)
        events += math.ceil(out / per) + wait + math.ceil(back / per) - 1
    boot = BOOT_MS // interval * interval   # the first event after the wait
    limit = events * interval + boot
    print("Bluetooth LE, %d ms connection interval, %d packets per event each way: %s" % (interval, per, a.box))
    print("  total (GATT open to close)   %8.1f ms  (first GATT call to the end of the registration)" % total)
    print("  link limit                   %8.1f ms  (%d connection events of %d ms + boot wait %d on the event grid;"
          % (limit, events, interval, boot))
    print("                                           per exchange, %d: ceil(packets out / %d) + ceil(%d / %d) after a block"
          % (len(exchanges), per, BLOCK_MS, interval))
    print("                                           + ceil((packets back + credit message) / %d) - 1)" % per)
    print_tail(total, limit, overheads, blocks, "from the reply's notification to the next block's first write", a)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("link", choices=("usb", "bt", "ir", "ble"))
    ap.add_argument("transcript")
    ap.add_argument("box")
    for name in ("idle", "busy", "idle_srv", "busy_srv"):
        ap.add_argument(name, type=int)
    ap.add_argument("--latency", type=int, default=16)
    ap.add_argument("--blocks", type=int)
    a = ap.parse_args()
    {"usb": report_usb, "bt": report_socket, "ir": report_socket, "ble": report_ble}[a.link](a)


if __name__ == "__main__":
    main()

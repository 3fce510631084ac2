#!/usr/bin/env python3
"""proc_sample.py PREFIX OUT

What the Wine processes of one prefix cost while a run goes on, for
tools/bench_batch.sh: every 100 ms it reads, from /proc, each process whose
environment names WINEPREFIX=PREFIX. It stops on SIGTERM (or when the script that started it is gone) and writes OUT, one
"key value" a line:

  loaders_peak N     the most plinsorc.exe processes at one sample
  pss_peak_kb KB     the most memory they held together (proportional set
                     size: shared pages counted once over all of them)
  rss_peak_kb KB     the same as resident set size (shared pages each time)
  cpu_loaders_ms MS  the CPU time (user and system) of every plinsorc.exe
                     process seen, at its last sample
  cpu_server_ms MS   the prefix's wineserver over the same stretch

A process's CPU after its last sample (at most 100 ms of its life) is not
counted; the loaders wait on timers most of the time, so that is little."""
import os
import signal
import sys
import time

TICK = os.sysconf("SC_CLK_TCK")


def processes(prefix):
    """(pid, name, cpu ms, pss kB, rss kB) of each process of the prefix."""
    wanted = ("WINEPREFIX=" + prefix).encode()
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/environ" % pid, "rb") as f:
                if wanted not in f.read().split(b"\0"):
                    continue
            with open("/proc/%s/stat" % pid) as f:
                stat = f.read()
            name = stat[stat.index("(") + 1:stat.rindex(")")]
            fields = stat[stat.rindex(")") + 2:].split()
            cpu = (int(fields[11]) + int(fields[12])) * 1000 // TICK
            pss = rss = 0
            with open("/proc/%s/smaps_rollup" % pid) as f:
                for line in f:
                    if line.startswith("Pss:"):
                        pss = int(line.split()[1])
                    elif line.startswith("Rss:"):
                        rss = int(line.split()[1])
        except (OSError, ValueError):
            continue  # gone meanwhile, or not ours to read
        yield int(pid), name, cpu, pss, rss


def main():
    prefix, out = sys.argv[1], sys.argv[2]
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    parent = os.getppid()
    loaders, server = {}, {}
    peak = {"loaders_peak": 0, "pss_peak_kb": 0, "rss_peak_kb": 0}
    while not stop and os.getppid() == parent:
        count = pss = rss = 0
        for pid, name, cpu, p, r in processes(prefix):
            if name.lower().startswith("plinsorc"):
                loaders[pid] = cpu
                count, pss, rss = count + 1, pss + p, rss + r
            elif name.startswith("wineserver"):
                server.setdefault(pid, [cpu, cpu])[1] = cpu
        peak["loaders_peak"] = max(peak["loaders_peak"], count)
        peak["pss_peak_kb"] = max(peak["pss_peak_kb"], pss)
        peak["rss_peak_kb"] = max(peak["rss_peak_kb"], rss)
        time.sleep(0.1)
    with open(out, "w") as f:
        for key, value in peak.items():
            f.write("%s %d\n" % (key, value))
        f.write("cpu_loaders_ms %d\n" % sum(loaders.values()))
        f.write("cpu_server_ms %d\n" % sum(b - a for a, b in server.values()))


if __name__ == "__main__":
    main()

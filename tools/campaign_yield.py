#!/usr/bin/env python3
"""campaign_yield.py: the yield of the exe campaigns (tools/yield.sh): of the
uploads with faults, the share that left the device with the image as its
whole firmware (the judge's "updated": the device's memory, not what the
loader said; it runs the image or boots into it at power-on), and the
time per device (each upload with all of its tries), and the uploads that
said success with the device not holding the image (0 is the rule).

  campaign_yield.py DIR...    one row per campaign folder: its yield.txt
                           (link, rate, args) and verdicts.jsonl
"""
import json
import os
import sys


def row(d):
    conf = {}
    with open(os.path.join(d, "yield.txt")) as f:
        for line in f:
            k, _, v = line.partition("=")
            conf[k.strip()] = v.strip()
    with open(os.path.join(d, "verdicts.jsonl")) as f:
        runs = [json.loads(l) for l in f if l.strip()]
    uploads = [r for r in runs if r["faulty"] and r.get("kind") == "upload"]
    updated = sum(1 for r in uploads if r.get("updated"))
    ms = sorted(r["elapsed_ms"] for r in uploads) or [0]
    # Said success, but the device does not hold the image.
    false = sum(1 for r in uploads if r["outcome"] == "success" and not r.get("updated"))
    return (conf.get("link", "?"), conf.get("rate", "?"), conf.get("args", "") or "-", len(uploads), updated,
            100.0 * updated / len(uploads) if uploads else 0.0, ms[len(ms) // 2], sum(ms) // len(ms), false)


def main(dirs):
    if not dirs:
        print(__doc__, file=sys.stderr)
        return 2
    print("%-5s %-6s %-20s %8s %8s %7s %10s %8s %13s" % ("link", "rate", "plinsorc arguments", "uploads", "updated",
                                                          "share", "median ms", "mean ms", "false success"))
    for r in sorted(row(d) for d in dirs):
        print("%-5s %-6s %-20s %8d %8d %6.1f%% %10d %8d %13d" % r)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

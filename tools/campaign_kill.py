#!/usr/bin/env python3
"""campaign_kill.py: the loader killed at any instant, for the exe campaigns
(tools/campaign.sh --kill), beside their judge (tools/campaign_judge.py, whose
rules, texts and readers it uses).

A kill run has a kill point (sim/chaos.h, kill_point): the stand-in stops
there and the campaign ends the loader's process from outside, with no
clean-up of any kind. The point is drawn from the run's seed, so that the
same seed kills at the same point. The killed run must leave:

  - the device as its flash was at that instant: the memory file holds what
    the stand-in's kill point line says the device had (every block it took
    kept as it took it), in a state a bootloader can be in (firmware not
    whole only in the bootloader, whole blocks only);
  - no success claimed unless the device runs the image;
  - the log as it was, with the killed run's lines after it.

The next run, on the same device and the same log, must then be judged a
success by campaign_judge.py's rules, open the log and the image without a
sharing error, and append to the log after the killed run's last line: a
half line left by the kill is ended before the next run's date line.

  campaign_kill.py point SEED INDEX BLOCKS    the kill point of run INDEX
  campaign_kill.py killed DIR                 one line of JSON: the killed run's verdict
  campaign_kill.py next KILLED_DIR DIR        the next run's verdict (campaign_judge.py's, and these rules)
  campaign_kill.py table FILE...              runs per kill point and per exe and link, and the
                                           violations; exit code 1 if any run broke a rule

A killed run's folder holds what campaign_judge.py reads (run.txt with rc
"ended" and kill_point, fw.bin, device-before.txt, device.txt, the
transcript, out/err or answers.txt) and the log before the run
(log-before.txt) and after the kill (log.txt); the next run's folder also
log-whole.txt, the log after it.
"""
import json
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import campaign_judge as cj  # noqa: E402
from log_reader import log_lines  # noqa: E402

POINTS = ["start", "call", "open", "command", "block", "boot", "close"]
# The calls of a link's open reached by "call N" (a later N stops at the open).
OPEN_CALLS = 12
# Commands of an upload: device info, state, boot, boot info, firmware info,
# the blocks, the start.
UPLOAD_COMMANDS = 6
BLOCK_BODY = 513
REACHED = re.compile(r"^\s*[0-9.]+ (?:\S+ )?kill_point (.+) reached: (?:state (\d+), valid (\d+), (\d+) bytes, "
                     r"(\d+) starts, (\d+) commands|no device memory yet)$")
DATE_LINE = re.compile(r"^\d+-\d+-\d+ \d+:\d\d:\d\d$")
IN_USE = "is in use by another program"
DETACH = re.compile(r" (BluetoothAPIs|setupapi) unloaded; ")
MASK = (1 << 64) - 1


def splitmix64(x):
    z = (x + 0x9E3779B97F4A7C15) & MASK
    z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
    z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
    return z ^ (z >> 31)


def point_of(seed, index, blocks):
    """The kill point of run index: a point of the upload, each as likely,
    then where in it."""
    d = [splitmix64(seed * 0x100000001B3 + index * 4 + k) for k in range(3)]
    point = POINTS[d[0] % len(POINTS)]
    if point == "call":
        return "call %d" % (2 + d[1] % (OPEN_CALLS - 1))
    if point == "command":
        return "command %d" % (1 + d[1] % (UPLOAD_COMMANDS + blocks))
    if point == "block":
        return "block %d %d" % (1 + d[1] % blocks, 1 + d[2] % (BLOCK_BODY - 1))
    return point


def read_text(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("latin-1")
    except OSError:
        return None


def reached(d):
    """The stand-in's kill point line: (point, the device's memory then, or
    None before the device was started), or None."""
    for line in log_lines(os.path.join(d, "transcript.txt")) or []:
        m = REACHED.match(line)
        if m and m.group(2) is None:
            return m.group(1), None  # before the device was started: nothing to compare
        if m:
            return m.group(1), {"state": int(m.group(2)), "valid": int(m.group(3)), "length": int(m.group(4)),
                                "starts": int(m.group(5)), "commands": int(m.group(6))}
    return None


def shown_success(d, exe):
    if exe == "plinsorc":
        return cj.SUCCESS_BOX in (log_lines(os.path.join(d, "out")) or [])
    return any(l.startswith("box Info|" + cj.SUCCESS_BOX) for l in log_lines(os.path.join(d, "answers.txt")) or [])


def killed(d):
    run = cj.read_keys(os.path.join(d, "run.txt")) or {}
    exe, point = run.get("exe", "plinsorc"), run.get("kill_point", "")
    problems, kinds = [], []
    verdict = {"dir": d, "index": run.get("index"), "seed": run.get("seed"), "link": run.get("link"), "exe": exe,
               "kind": run.get("kind", "upload"), "faulty": True, "kill_point": point,
               "faults": [[i, k] for i, k, _ in cj.faults_of(os.path.join(d, "transcript.txt"))]}
    at = reached(d)
    if run.get("rc") != "ended" or at is None:
        problems.append("kill: the run ended (%s) before its kill point %s" % (run.get("rc"), point))
        kinds.append("other")
    elif at[0] != point:
        problems.append("kill: stopped at %r, not at the kill point %r" % (at[0], point))
        kinds.append("other")
    after = cj.read_memory(os.path.join(d, "device.txt"))
    if after is None:
        problems.append("device: no memory file after the kill")
        kinds.append("unrecoverable")
    else:
        # What the device had at the kill, or before the run when it was not yet started.
        had = at[1] if at is not None and at[1] is not None else cj.read_memory(os.path.join(d, "device-before.txt"))
        if at is not None and had is not None:
            lost = ["%s %d, not %d" % (k, after[k], had[k]) for k in ("state", "valid", "length", "starts")
                    if after[k] != had[k]]
            if lost:
                problems.append("device: its memory after the kill is not what it had: %s" % ", ".join(lost))
                kinds.append("unrecoverable")
        if after["state"] not in (1, 17) or (not after["valid"] and after["state"] != 17) or after["length"] % 512:
            problems.append("device: state %d, valid %d, %d bytes: no bootloader is left so" % (
                after["state"], after["valid"], after["length"]))
            kinds.append("unrecoverable")
    if shown_success(d, exe):
        image, length = cj.image_of(d)
        if after is None or after["state"] != 1 or not after["valid"] or after["firmware"][:length] != image[:length]:
            problems.append("false success: the success text before the kill, the device without the image")
            kinds.append("false_success")
    before, log = read_text(os.path.join(d, "log-before.txt")) or "", read_text(os.path.join(d, "log.txt"))
    if log is None or not log.startswith(before):
        problems.append("log: the killed run did not only append to it")
        kinds.append("other")
    # As TerminateProcess ends a process: no DLL detach (where the Bluetooth
    # LE stand-ins note their unloading).
    if any(DETACH.search(l) for l in log_lines(os.path.join(d, "transcript.txt")) or []):
        problems.append("kill: the stand-in was unloaded: the process ran its DLL detach")
        kinds.append("other")
    err = log_lines(os.path.join(d, "err")) or []
    crash = next((l for l in err if cj.WINE_CRASH.search(l)), None)
    if crash:
        problems.append("crash: %s" % crash)
        kinds.append("crash")
    verdict["outcome"] = "killed at %s" % point.split()[0] if at else "(kill point not reached)"
    verdict["problems"] = problems
    verdict["kinds"] = sorted(set(kinds))
    verdict["elapsed_ms"] = int(run.get("elapsed_ms", "0") or 0)
    return verdict


def after_kill(killed_dir, d):
    """The next run's verdict: campaign_judge.py's, with the rules of a run
    that follows a kill."""
    verdict = cj.judge(d)
    problems, kinds = verdict["problems"], set(verdict["kinds"])
    verdict["after_kill"] = (cj.read_keys(os.path.join(killed_dir, "run.txt")) or {}).get("kill_point", "")
    err = log_lines(os.path.join(d, "err")) or []
    if any(IN_USE in l for l in err):
        problems.append("log: in use after the kill")
        kinds.add("other")
    shown = err + [l for l in log_lines(os.path.join(d, "answers.txt")) or []]
    if any("Firmware file error" in l for l in shown):
        problems.append("image: refused after the kill")
        kinds.add("other")
    left, whole = read_text(os.path.join(killed_dir, "log.txt")), read_text(os.path.join(d, "log-whole.txt"))
    if left is None or whole is None:
        problems.append("log: missing before or after the next run")
        kinds.add("other")
    elif not whole.startswith(left):
        problems.append("log: the next run did not append to what the killed run left")
        kinds.add("other")
    else:
        rest = whole[len(left):]
        if left and not left.endswith("\n"):
            if not rest.startswith("\n"):
                problems.append("log: the killed run's half line %r merged with the next run's %r" % (
                    left.rsplit("\n", 1)[-1][-40:], rest.split("\n", 1)[0][:40]))
                kinds.add("other")
            rest = rest[1:]
        if not DATE_LINE.match(rest.split("\n", 1)[0].rstrip("\r")):
            problems.append("log: the next run does not begin with its date line: %r" % rest[:40])
            kinds.add("other")
    verdict["kinds"] = sorted(kinds)
    return verdict


def table(files):
    runs = []
    for name in files:
        with open(name) as f:
            runs.extend(json.loads(l) for l in f if l.strip())
    kills = [r for r in runs if "kill_point" in r]
    nexts = {(r["exe"], r["link"], r["index"]): r for r in runs if "after_kill" in r}
    groups = sorted({(r["exe"], r["link"]) for r in kills})
    print("kill points: runs killed, then the next run on the same device and the same log")
    print("  %-9s %-5s %-8s %5s %8s %11s" % ("exe", "link", "point", "runs", "updated", "violations"))
    bad = 0
    for exe, link in groups:
        for point in POINTS:
            mine = [r for r in kills if (r["exe"], r["link"]) == (exe, link) and r["kill_point"].split()[0] == point]
            if not mine:
                continue
            after = [nexts.get((exe, link, r["index"])) for r in mine]
            violations = sum(1 for r, n in zip(mine, after)
                             if set(r["kinds"]) - {"wine"} or n is None or set(n["kinds"]) - {"wine"})
            updated = sum(1 for n in after if n is not None and n["outcome"] == "success")
            bad += violations
            print("  %-9s %-5s %-8s %5d %8d %11d" % (exe, link, point, len(mine), updated, violations))
    print("runs killed: %d, violations: %d" % (len(kills), bad))
    return 1 if bad else 0


def main():
    a = sys.argv
    if len(a) == 5 and a[1] == "point":
        print(point_of(int(a[2]), int(a[3]), int(a[4])))
        return 0
    if len(a) == 3 and a[1] == "killed":
        print(json.dumps(killed(a[2])))
        return 0
    if len(a) == 4 and a[1] == "next":
        print(json.dumps(after_kill(a[2], a[3])))
        return 0
    if len(a) >= 2 and a[1] == "table":
        return table(a[2:])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())

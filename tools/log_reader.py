"""The readers of the time-stamped texts that the tools measure.

runs_of reads the loader's own log (upgrade.log) run by run, for
tools/log-times.py; transcript_of reads a stand-in's or the simulated
transceiver's transcript line by line, for tools/bench-report.py."""
import re


def runs_of(path):
    """Each run (from its "Link type:" line on) as a list of (stamp, text)."""
    runs, current, stamp = [], None, None
    with open(path, encoding="latin-1") as f:
        for raw in f:
            line = raw.rstrip("\r\n")
            if line.startswith("Link type:"):
                current = []
                runs.append(current)
                continue
            m = re.fullmatch(r"(\d+):", line)
            if m:
                stamp = int(m.group(1))
                continue
            if current is not None and stamp is not None and line[:2] in ("< ", "> ", "# ", "^ "):
                current.append((stamp, line))
                stamp = None
    return runs


def transcript_of(path, source=None):
    """The transcript's lines as (ms, text). A line is "   12.345 text", its
    stamp in ms with three decimals; with SOURCE ("ws2_32", "BluetoothAPIs")
    only the lines that library wrote, its name taken off the text."""
    line = re.compile(r"\s*(\d+)\.(\d+) " + (re.escape(source) + " " if source else "") + "(.*)")
    lines = []
    with open(path, errors="replace") as f:
        for raw in f:
            m = line.match(raw)
            if m:
                lines.append((int(m.group(1)) + int(m.group(2)) / 1000, m.group(3).rstrip("\r\n")))
    return lines

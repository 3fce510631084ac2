#!/usr/bin/env python3
"""The one reader of the loader's log and the stand-ins' transcripts.

entries_of reads the loader's log (upgrade.log, or a --log file) line by
line into its kinds: the clock stamps, the trace lines they stamp and the
other lines; runs_of groups the trace run by run, for tools/log_times.py and
tools/bench_batch_report.py; the judges (tools/campaign_judge.py) read the
reports from the same entries. transcript_of reads a stand-in's or the
simulated transceiver's transcript line by line, for tools/bench_report.py.

  log_reader.py in-order FILE TEXT...
      each fixed TEXT (with \\n-style escapes) found in FILE after the one
      before; prints the first that was not and exits 1 (the cases' in_order)
"""
import re
import sys

STAMP = re.compile(r"(\d+):")
# What a stamp stands before: a frame sent, a frame received, a note, an event.
TRACE = ("< ", "> ", "# ", "^ ")


def log_lines(path):
    """The log's lines without their line ends, or None when it cannot be read."""
    try:
        with open(path, "rb") as f:
            data = f.read().decode("latin-1")
    except OSError:
        return None
    return [l.rstrip("\r") for l in data.split("\n")]


def entries_of(lines):
    """Each line as (kind, stamp, text): ("stamp", ms, line) for a clock
    stamp (the low 16 bits of the trace's milliseconds), ("trace", ms, line)
    for the trace line that follows its stamp, ("text", None, line) for every
    other line."""
    stamp = None
    for line in lines:
        m = STAMP.fullmatch(line)
        if m:
            stamp = int(m.group(1))
            yield "stamp", stamp, line
            continue
        if stamp is not None and line[:2] in TRACE:
            yield "trace", stamp, line
        else:
            yield "text", None, line
        stamp = None


def runs_of(path):
    """Each run (from its "Link type:" line on) as a list of (stamp, text)."""
    runs, current = [], None
    for kind, stamp, line in entries_of(log_lines(path) or []):
        if kind == "text" and line.startswith("Link type:"):
            current = []
            runs.append(current)
        elif kind == "trace" and current is not None:
            current.append((stamp, line))
    return runs


def in_order(text, wanted):
    """The first of wanted (fixed texts) not found in text after the one
    before it, with where the search began; None when all were."""
    at = 0
    for w in wanted:
        i = text.find(w, at)
        if i < 0:
            return w, at
        at = i + len(w)
    return None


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


def main(argv):
    if len(argv) >= 3 and argv[1] == "in-order":
        with open(argv[2], "rb") as f:
            text = f.read().decode("latin-1")
        missing = in_order(text, [w.encode().decode("unicode_escape") for w in argv[3:]])
        if missing:
            print("not found in order: %r (after offset %d)" % missing)
            return 1
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/env python3
"""json_check.py list FILE RC DEVICES
json_check.py run FILE TEXT RC ERRORS SHOWN

Holds the --json output of plinsorc (read strictly by json_lines.read)
against what the test expects. Prints the reason and exits 1 when it does
not hold.

list: the objects are the devices given, then the outcome of the list (no
device) with exit code RC. DEVICES: one "LINK|ID|NAME|IN_USE[|...]" line
each, IN_USE 1 or 0 (USB only). A name's bytes are compared as the README
documents them: UTF-8 as its characters, any other byte as its Latin-1
character.

run: the same run as text (its standard output in TEXT) as JSON: all objects
name one device, SHOWN (the transceiver id) once there are results; the
results and blocks are those of the text (and block 0 as writing starts,
which the text does not show); last, the only outcome, with
exit code RC and, when RC is not 0, an error like the glob ERRORS.
"""
import fnmatch
import os
import re
import sys

from json_lines import read


def documented(b):
    out, i = [], 0
    while i < len(b):
        for n in (1, 2, 3, 4):
            try:
                out.append(b[i:i + n].decode("utf-8"))
                i += n
                break
            except UnicodeDecodeError:
                pass
        else:
            out.append(chr(b[i]))
            i += 1
    return "".join(out)


def check_list(objects, rc, want):
    expected = []
    for line in filter(None, os.fsencode(want).split(b"\n")):
        link, device, name, in_use = [documented(f) for f in line.split(b"|")[:4]]
        o = {"kind": "device", "device": device, "link": link, "name": name}
        if link == "usb":
            o["in_use"] = in_use == "1"
        expected.append(o)
    if objects[:-1] != expected:
        return "devices: expected %r, got %r" % (expected, objects[:-1])
    last = objects[-1] if objects else {}
    if last.get("kind") != "outcome" or last.get("exit") != int(rc) or last.get("device", 0) is not None:
        return "last object: %r" % (last,)
    return None


def check_run(objects, text, rc, err, shown):
    if not objects:
        return "no objects"
    devices = {o.get("device") for o in objects}
    results = ["%s:%s" % (o["label"], " " + o["value"] if o["value"] else "") for o in objects if o["kind"] == "result"]
    if len(devices) != 1 or (results and devices != {shown}):
        return "devices named: %r" % devices
    lines = open(text, encoding="latin-1").read().replace("\r", "").splitlines()
    shown_results = [l for l in lines if not l.startswith("Writing block ") and l != "Firmware updated succesfully."]
    if results != shown_results:
        return "results %r, the text showed %r" % (results, shown_results)
    blocks = [o["block"] for o in objects if o["kind"] == "progress"]
    last_block = [int(m.group(1)) for m in (re.match(r"Writing block (\d+) ", l) for l in lines) if m]
    # Block 0 as writing starts, then each block the device has taken; the
    # text shows no line before the first one.
    if blocks != list(range(len(blocks))) or (blocks and blocks[-1:] != (last_block[-1:] or [0])):
        return "blocks %r, the text showed %r" % (blocks, last_block)
    last = objects[-1]
    if last["kind"] != "outcome" or last["exit"] != int(rc) or sum(o["kind"] == "outcome" for o in objects) != 1:
        return "outcome: %r" % last
    if int(rc) != 0 and not fnmatch.fnmatchcase(last.get("error", ""), err):
        return "outcome error %r, not like %r" % (last.get("error"), err)
    if int(rc) == 0 and "error" in last:
        return "an error in a success: %r" % last
    return None


def main(mode, path, *rest):
    try:
        objects = read(path)
    except ValueError as e:
        print(e.args[0])
        return 1
    why = check_list(objects, *rest) if mode == "list" else check_run(objects, *rest)
    if why:
        print(why)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))

#!/usr/bin/env python3
"""campaign_judge.py: the judge of the exe campaigns (tools/campaign.sh), outside
the loader. It reads what a run left in its folder and says what the run
was, by the rules every campaign shares, with the program's texts, exit
codes and what a fault fixes from tests/judge_rules.txt:

  - success (exit code 0, or the success box) only when the device's memory
    afterwards holds exactly the image's first L bytes (L from the image's
    header), its firmware is whole, it runs it (state 1), and it was told to
    start once in this run; a check succeeds only with the device unchanged
    and started once;
  - a failure ends with one of the program's own error texts, and no
    success text; the fault that fired first is followed by the texts the
    rules' "after" rows fix for it (a transceiver unplugged: "Communication
    broken."; a reply the message check refuses: "Incorrect format of
    received message." as the run's last text);
  - no crash (for plinsorc one of the rules' exit codes and nothing
    of Wine's on standard error) and no hang (the run ended before the
    campaign's bound, and the log's clock stays within the bound of its own
    commands);
  - the log is whole: the start-up lines, the run's lines with their clock
    in order, the texts shown also there and in the same order, the outcome
    as its last report, and the shutdown line at the end;
  - a run of several tries (plinsorc --retry) is judged try by try: each
    further try is a run of its own after its date line in the log and its
    "Try K of N" line, the rules of the fault that fired first apply to the
    try it fired in (its part of the transcript: RUN_START), the outcome
    and "exit 0 after an error" are the last try's, the device may have
    been started by each try; --verify's check is a run of the try it
    verifies, and its exit code 8 never a success.

  campaign_judge.py run DIR          one line of JSON: the run's verdict
  campaign_judge.py ids DIR          the ids of the faults that fired, one line
  campaign_judge.py table FILE...    the campaign's table from verdict lines;
                                  exit code 1 if any run broke a rule

A run folder holds run.txt (key = value: exe, kind, faulty, rc, elapsed_ms,
bound_ms, blocks, link, seed, index), fw.bin, device-before.txt, device.txt
(the memory after; device.txt.tmp when a write was cut short), the
transcript (transcript.txt), the loader's log (run.log) and either out/err
(plinsorc) or answers.txt (plinsor.exe: the UI driver's "box" lines in the
order the boxes came, and its other answers).
"""
import json
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from log_reader import entries_of, log_lines  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RULES = os.path.join(ROOT, "tests", "judge_rules.txt")

REPLY_TIMER_MS = 1500
BOOT_WAIT_MS = 2000
RETRY_PAUSE_MS = 1000


def read_rules(path):
    """The judges' rules (tests/judge_rules.txt): each record as its fields."""
    rows = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.strip() and not line.lstrip().startswith("#"):
                rows.append([x.strip() for x in line.split("|")])
    return rows


def project_version():
    """The version of CMakeLists.txt's project(), which the programs log."""
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"project\(plinsor VERSION ([0-9.]+)", f.read()).group(1)


VERSION = project_version()
_rules = read_rules(RULES)
SUCCESS_BOX = next(r[1] for r in _rules if r[0] == "success_box")
SUCCESS_LOG = next(r[1] for r in _rules if r[0] == "success_log")
# What the loader itself says when a run fails, as a line of its own.
ERROR_TEXTS = [r[1] for r in _rules if r[0] == "error"] + [r[2] for r in _rules if r[0] == "image_error"]
# The device's own failure statuses, with the model's name when it is known.
STATUSES = {int(r[1]): r[2] for r in _rules if r[0] == "status"}
STATUS_TEXTS = list(STATUSES.values())
MODELS = [r[1] for r in _rules if r[0] == "model"]
# plinsorc's exit codes: ok, usage, image refused, no connection, run failed, interrupted.
CONSOLE_CODES = {int(r[1]) for r in _rules if r[0] == "exit"}
FAULT_CODES = {int(r[1]) for r in _rules if r[0] == "exit" and r[3] == "fault"}
# The codes that end a run with faults only when it verified its upload.
VERIFY_CODES = {int(r[1]) for r in _rules if r[0] == "exit" and r[3] == "verify"}


def format_regex(fmt, s=r".+"):
    """The lines a format of the rules (the product's own, %d and %s in it) gives."""
    return re.compile("^" + re.escape(fmt).replace("%d", r"(\d+)").replace("%s", "(%s)" % s) + "$")


# --retry: the line before each further try, naming a failure that is tried
# again; the line that ends the tries at one that is not.
RETRY_ROWS = [(r[1], r[2] == "again", r[3]) for r in _rules if r[0] == "retry"]
TRY_LINE = format_regex(next(r[1] for r in _rules if r[0] == "try"),
                        "|".join(re.escape(what) for what, again, _ in RETRY_ROWS if again))
NOT_RETRIED = {f % (what, why) for f in (r[1] for r in _rules if r[0] == "not_retried")
               for what, again, why in RETRY_ROWS if not again}
# --verify: its notice, the check's line when the device holds the image, its failure.
VERIFY_NOTICE = next(r[1] for r in _rules if r[0] == "verify")
VERIFIED = [format_regex(r[1]) for r in _rules if r[0] == "verified"]
NOT_VERIFIED = [format_regex(r[1]) for r in _rules if r[0] == "not_verified"]
DATE_LINE = re.compile(r"^\d+-\d+-\d+ \d+:\d\d:\d\d$")
# What the fault that fired first fixes: (kinds, sites, detail, how, text).
AFTER = [(r[1].split(), r[2].split(), r[3], r[4], r[5] if len(r) > 5 else "") for r in _rules if r[0] == "after"]
RESULT_LABELS = ["Transceiver id:", "Hardware:", "Bootloader:", "Old firmware:", "New firmware:"]
PROGRESS = re.compile(r"^Writing block (\d+) of (\d+) \((\d+)%\)$")
CHAOS = re.compile(r"^\s*[0-9.]+\s+(\S+)\s+chaos\s+(\S+)\s+(\S+)\s*(.*)$")
WINE_CRASH = re.compile(r"Unhandled|page fault|Backtrace|exception", re.I)
# Wine's own complaints: its client library, its error channel, its loader.
WINE_NOISE = re.compile(r"^(wine client error|err:|wine: )")


def status_text(line):
    for model in MODELS:
        if line.startswith(model + ": ") and line[len(model) + 2:] in STATUS_TEXTS:
            return True
    return line in STATUS_TEXTS


def error_text(line):
    return line in ERROR_TEXTS or status_text(line) or any(p.match(line) for p in NOT_VERIFIED)


def fault_rule(faults):
    """What the first of the faults (id, kind, detail) fixes: (how, texts)
    with the texts any one of which will do, or None."""
    fid, kind, detail = faults[0]
    site = fid.split("#")[0]
    for kinds, sites, want, how, text in AFTER:
        if kind in kinds and site in sites and (want == "*" or want in detail):
            how = how.split()
            if how[0] == "open" or ("alone" in how and len(faults) > 1):
                return None
            how = how[0]
            if text == "{status}":
                m = re.search(r"status (\d+)", detail)
                status = STATUSES.get(int(m.group(1)) if m else 255, STATUSES[255])
                return how, [status] + ["%s: %s" % (model, status) for model in MODELS]
            return how, [text]
    return None


def check_fault_rule(faults, sequences, reports, problems, where=""):
    """The texts the first fault fixes: among those shown after it, or the
    last one shown (of its stream, and the log's last report); where names
    the try of a run of several."""
    if not faults:
        return
    rule = fault_rule(faults)
    if rule is None:
        return
    how, texts = rule
    fault = "%s %s" % (faults[0][0], faults[0][1]) + where
    if how == "shown":
        if not any(t in texts for q in sequences for t in q):
            problems.append("text: %s fired first, but no %r shown" % (fault, texts[0]))
    elif not any(q and q[-1] in texts for q in sequences) or (reports is not None and (
            not reports or reports[-1] not in texts)):
        last = [q[-1] for q in sequences if q]
        problems.append("text: %s fired first, but the run ends with %r, not %r" % (
            fault, " / ".join(last) if last else None, texts[0]))


def read_keys(path):
    keys = {}
    try:
        with open(path, encoding="latin-1") as f:
            for line in f:
                if "=" in line and not line.lstrip().startswith("#"):
                    k, v = line.split("=", 1)
                    keys[k.strip()] = v.strip()
    except OSError:
        return None
    return keys


def read_memory(path):
    """The device's memory file (sim/device.h), or None."""
    for p in (path, path + ".tmp"):
        if os.path.exists(p):
            m = read_keys(p)
            if m is None:
                return None
            try:
                return {
                    "state": int(m["state"]),
                    "valid": int(m["valid"]),
                    "version": m.get("firm_version", ""),
                    "name": m.get("firm_name", ""),
                    "length": int(m["length"]),
                    "starts": int(m["starts"]),
                    "firmware": bytes.fromhex(m.get("firmware", "")),
                }
            except (KeyError, ValueError):
                return None
    return None


def faults_of(transcript):
    """The faults that fired, from the transcript's chaos lines: (id, kind, detail)."""
    out = []
    for line in log_lines(transcript) or []:
        m = CHAOS.match(line)
        if m:
            out.append((m.group(2), m.group(3), m.group(4).strip()))
    return out


# The first call of each run of the loader (each try, each verification's
# check) in a link's transcript, as the campaigns open the link: the USB
# device list (the transceiver by its description), Winsock's start, the
# Bluetooth LE device search. A fault's line at that call comes just before
# the call's own line.
RUN_START = {
    "usb": re.compile(r"(FTD2XX chaos )?FT_CreateDeviceInfoList\b"),
    "bt": re.compile(r"ws2_32 (chaos )?WSAStartup\b"),
    "ir": re.compile(r"ws2_32 (chaos )?WSAStartup\b"),
    "ble": re.compile(r"setupapi SetupDiGetClassDevsA\("),
}
STAMPED = re.compile(r"^\s*[0-9.]+\s+(.*)$")


def faults_by_run(transcript, link):
    """The faults that fired (as faults_of), one list per run of the loader."""
    start = RUN_START.get(link)
    runs, seen, fault_at_start = [[]], False, False
    for line in log_lines(transcript) or []:
        m = STAMPED.match(line)
        at = bool(start and m and start.match(m.group(1)))
        fault = CHAOS.match(line)
        # The call's own line after a fault's at it: the same run.
        if at and not fault_at_start:
            if seen:
                runs.append([])
            seen = True
        fault_at_start = at and fault is not None
        if fault:
            runs[-1].append((fault.group(2), fault.group(3), fault.group(4).strip()))
    return runs


def log_ended(path):
    """The log ends as the loader ends it, with the shutdown line."""
    try:
        with open(path, "rb") as f:
            f.seek(0, 2)
            f.seek(max(0, f.tell() - 2))
            return f.read() == b"\n\n"
    except OSError:
        return False


def check_log(path, sequences, outcomes, problems, part=False):
    """The log of one run (a file of its own, or with part the run's part of
    the shared log, without start-up and shutdown): whole and in order.
    sequences: the texts the user saw (errors and the success), each list in
    the order shown; outcomes: the texts one of which came last."""
    lines = log_lines(path)
    if not lines or lines == [""]:
        problems.append("log: missing or empty")
        return None
    if not part and (not re.match(r"^\d+-\d+-\d+ \d+:\d\d:\d\d$", lines[0]) or
                     lines[1:4] != ["", "PLINSOR ver. " + VERSION, ""]):
        problems.append("log: no start-up lines")
    # The shutdown line: the log ends with an empty line (the file with "\n\n").
    if not part and (len(lines) < 3 or lines[-1] != "" or lines[-2] != ""):
        problems.append("log: no shutdown line at the end")
    first_ms, last_ms, span, reports, commands, odd = None, -1, 0, [], 0, 0
    # Each further try a run of its own after its date line; the lines of
    # the tries and of the verification.
    try_reports, notices, previous = [[]], [], None
    for kind, ms, line in entries_of(lines if part else lines[4:]):
        if kind == "text" and TRY_LINE.match(line):
            if previous is None or not DATE_LINE.match(previous):
                problems.append("log: %r not after a date line" % line)
            try_reports.append([])
            notices.append(line)
        elif kind == "text" and (line == VERIFY_NOTICE or line in NOT_RETRIED):
            notices.append(line)
        previous = line
        if kind == "stamp":
            # The low 16 bits of the milliseconds: a step back by more than
            # half of that is the clock going round.
            if last_ms >= 0 and ms < last_ms and last_ms - ms <= 32768:
                problems.append("log: the clock goes back (%d after %d)" % (ms, last_ms))
            if first_ms is None:
                first_ms = ms
            elif last_ms >= 0:
                span += (ms - last_ms) % 65536
            last_ms = ms
        elif kind == "trace":
            if line.startswith("< "):
                commands += 1
            if line.startswith("# Message incompatible"):
                odd += 1
        # "!" lines that are no text of the user's (a call's failure, noted
        # for the reader of the log) are not reports.
        elif line.startswith("!") and error_text(line[1:].strip()):
            reports.append(line[1:].strip())
            try_reports[-1].append(reports[-1])
        elif line == SUCCESS_LOG or status_text(line):
            reports.append(line)
            try_reports[-1].append(line)
    # Every text shown is in the log, in the order shown (each sequence of
    # them); the last one shown is the log's last report.
    log_text = lambda t: SUCCESS_LOG if t == SUCCESS_BOX else t
    for shown in sequences:
        at = 0
        for text in shown:
            while at < len(reports) and reports[at] != log_text(text):
                at += 1
            if at == len(reports):
                problems.append("log: %r shown but not in the log in order" % text)
                break
            at += 1
    if outcomes:
        want = {log_text(t) for t in outcomes}
        if not reports or reports[-1] not in want:
            problems.append("log: ends with %r, not with the outcome %r" % (reports[-1] if reports else None,
                                                                             " or ".join(sorted(want))))
    # The clock of the log counts from the program's first trace: the run's
    # time is from its first line to its last.
    return {"ms": span, "commands": commands, "replies": odd, "reports": reports, "try_reports": try_reports,
            "notices": notices}


def image_of(d):
    """The run's image (fw.bin) and the length its header gives (0 without one)."""
    try:
        with open(os.path.join(d, "fw.bin"), "rb") as f:
            image = f.read()
    except OSError:
        image = b""
    return image, image[80] | image[81] << 8 if len(image) >= 84 else 0


def judge(d):
    run = read_keys(os.path.join(d, "run.txt")) or {}
    problems, kinds = [], []  # kinds: false_success hang crash unrecoverable other
    exe = run.get("exe", "plinsorc")
    kind = run.get("kind", "upload")
    faulty = run.get("faulty", "1") == "1"
    rc = run.get("rc", "")
    verdict = {"dir": d, "index": run.get("index"), "seed": run.get("seed"), "link": run.get("link"),
               "exe": exe, "kind": kind, "faulty": faulty}
    faults = faults_of(os.path.join(d, "transcript.txt"))
    verdict["faults"] = [[i, k] for i, k, _ in faults]
    if not faulty and faults:
        problems.append("faults fired in a run without chaos")
        kinds.append("other")

    # What the user saw: the texts in order, and whether it said success.
    # A run of several tries (--retry), or one that verifies its upload
    # (--verify): each try's error texts, the verifications each began, and
    # the lines of the tries and the verifications in order.
    shown, others, succeeded = [], [], False
    tries, verifies, notices, verified = [[]], [0], [], 0
    if exe == "plinsorc":
        out, err = log_lines(os.path.join(d, "out")) or [], log_lines(os.path.join(d, "err")) or []
        progress = None
        for line in out:
            if not line:
                continue
            if line == SUCCESS_BOX:
                succeeded = True
                shown.append(line)
            elif any(p.match(line) for p in VERIFIED):
                verified += 1
            elif PROGRESS.match(line):
                progress = PROGRESS.match(line)
            elif any(line == l or line.startswith(l + " ") for l in RESULT_LABELS):
                pass
            elif status_text(line):
                shown.append(line)
            else:
                others.append(line)
        shown_out = list(shown)
        wine_lines, in_report = [], False
        for line in err:
            if not line:
                continue
            if error_text(line):
                shown.append(line)
                tries[-1].append(line)
            elif TRY_LINE.match(line):
                tries.append([])
                verifies.append(0)
                notices.append(line)
            elif line == VERIFY_NOTICE:
                verifies[-1] += 1
                notices.append(line)
            elif line in NOT_RETRIED:
                notices.append(line)
            elif WINE_CRASH.search(line) or WINE_NOISE.match(line):
                wine_lines.append(line)
            else:
                others.append(line)
        shown_err = shown[len(shown_out):]
        # The two streams' texts are each in order; between them the order
        # is not known.
        sequences = [shown_out, shown_err]
        several = len(tries) > 1 or verifies[0] > 0
        # What decides the run is its last try's (standard output's are all its own).
        last_shown = shown_out + tries[-1] if several else shown
        # The further tries counted from 2, all of one number of tries.
        numbers = [m.groups()[:2] for m in map(TRY_LINE.match, notices) if m]
        for k, (n, of) in enumerate(numbers, 2):
            if int(n) != k or of != numbers[0][1] or int(of) < len(tries):
                problems.append("tries: \"Try %s of %s\" as the run's try %d of %d" % (n, of, k, len(tries)))
                kinds.append("other")
                break
        crash_line = next((l for l in err + out if WINE_CRASH.search(l)), None)
        crashed = False
        if crash_line:
            # Under Wine a program ended by an unhandled exception exits with
            # 0 once the debugger has written its report: the report is the
            # sign. A Wine process started during the run (its services)
            # writes its report there too: the loader's own, unless the
            # loader ended its log as it ends every run.
            if log_ended(os.path.join(d, "run.log")) and rc.isdigit() and int(rc) in CONSOLE_CODES:
                problems.append("Wine's, not the loader's: %s" % crash_line)
                kinds.append("wine")
            else:
                crashed = True
                succeeded = False
                problems.append("crash: %s" % crash_line)
                kinds.append("crash")
            others = []  # the debugger's report
        elif wine_lines:
            problems.append("Wine's, not the loader's: %s" % wine_lines[0])
            kinds.append("wine")
        if rc == "killed":
            problems.append("hang: still running at the bound of %s ms" % run.get("bound_ms"))
            kinds.append("hang")
        elif crashed:
            pass
        elif not rc.isdigit() or int(rc) not in CONSOLE_CODES:
            problems.append("crash: exit code %s" % rc)
            kinds.append("crash")
        elif int(rc) == 0:
            if not succeeded and kind == "upload":
                problems.append("exit code 0 without the success text")
                kinds.append("other")
            if verifies[-1] and not verified:
                problems.append("exit code 0 without the verification's line")
                kinds.append("other")
            succeeded = True
        else:
            # An upload's success text is followed by its verification, which decides.
            if succeeded and shown_out.count(SUCCESS_BOX) > sum(verifies):
                problems.append("false success: the success text with exit code %s" % rc)
                kinds.append("false_success")
            succeeded = False
            if int(rc) not in FAULT_CODES and not (int(rc) in VERIFY_CODES and sum(verifies)):
                problems.append("exit code %s for a link or device fault" % rc)
                kinds.append("other")
        if succeeded and any(t != SUCCESS_BOX for t in last_shown):
            problems.append("false success: exit code 0 after an error text")
            kinds.append("false_success")
        if kind == "upload" and succeeded and progress and progress.group(1) != progress.group(2):
            problems.append("success after block %s of %s" % (progress.group(1), progress.group(2)))
            kinds.append("false_success")
    else:
        sequences, several = None, False
        ans = log_lines(os.path.join(d, "answers.txt")) or []
        for line in ans:
            if line.startswith("box "):
                caption, _, text = line[4:].partition("|")
                text = text.replace("\\n", "\n").strip()
                text = re.sub(r"\s*\n\s*", " ", text)
                if caption == "Info" and text == SUCCESS_BOX:
                    succeeded = True
                    shown.append(text)
                elif (caption == "Error" and error_text(text)) or (caption == "Info" and status_text(text)):
                    shown.append(text)
                elif caption == "Program Error" or "serious problem" in text:
                    problems.append("crash: %s box: %s" % (caption, text))
                    kinds.append("crash")
                else:
                    others.append("%s box: %s" % (caption, text))
        if rc == "killed":
            problems.append("hang: the run did not end within the bound of %s ms" % run.get("bound_ms"))
            kinds.append("hang")
        elif rc == "gone":
            problems.append("crash: the window is gone")
            kinds.append("crash")
        elif rc != "0":
            problems.append("the UI driver failed: %s" % rc)
            kinds.append("other")
        if succeeded and len([t for t in shown if t != SUCCESS_BOX]):
            problems.append("false success: the success box after an error")
            kinds.append("false_success")
        if kind == "check" and rc == "0" and not shown:
            succeeded = True  # a check that ends without a box
    for line in others:
        problems.append("not the program's own text: %r" % line)
        kinds.append("other")
    errors = [t for t in (last_shown if several else shown) if t != SUCCESS_BOX]
    # The runs of the loader: each try, each verification's check.
    runs_made = len(tries) + sum(verifies)
    if rc not in ("killed", "gone") and not succeeded and not errors:
        problems.append("a failure without an error text")
        kinds.append("other")
    outcome_text = shown[-1] if shown else None
    verdict["outcome"] = "success" if succeeded else (errors[0] if errors else "(none)")

    # The device: the ground truth of a success.
    before = read_memory(os.path.join(d, "device-before.txt"))
    after = read_memory(os.path.join(d, "device.txt"))
    image, length = image_of(d)
    # Whether the device now holds the image as its whole firmware, whatever
    # the run said (the yield): it runs it, or boots into it at the next
    # power-on (a check cut short leaves it waiting in its bootloader).
    verdict["updated"] = bool(kind == "upload" and after is not None and after["valid"] == 1 and
                              after["length"] == length and after["firmware"][:length] == image[:length])
    if after is None:
        if succeeded or not faulty:
            problems.append("device: no memory file after the run")
            kinds.append("false_success" if succeeded and faulty else "other")
    elif succeeded:
        why = []
        if kind == "upload":
            if after["length"] != length or after["firmware"][:length] != image[:length]:
                why.append("holds %d bytes, not the image's %d" % (after["length"], length))
            if "%d.%d.%d" % tuple(image[0:3]) != after["version"]:
                why.append("firmware version %s" % after["version"])
        elif before is not None:
            # A check writes nothing; its start makes whole firmware that an
            # upload cut short before its start left in the flash the device's.
            for k in ("length", "firmware") + (("version", "name") if before["valid"] else ()):
                if before[k] != after[k]:
                    why.append("%s changed by a check" % k)
        if after["valid"] != 1:
            why.append("firmware not whole")
        if after["state"] != 1:
            why.append("state %d, not running its firmware" % after["state"])
        # Once by the try that succeeded and once by its verification's
        # check; an earlier try, and its verification, may have started it too.
        if before is not None and not 1 + verifies[-1] <= after["starts"] - before["starts"] <= runs_made:
            why.append("started %d times in the run" % (after["starts"] - before["starts"]))
        if why:
            problems.append("false success: the device %s" % ", ".join(why))
            kinds.append("false_success" if faulty else "unrecoverable")

    # The log, whole and within its own bound.
    if sequences is None:
        sequences = [shown]
    outcomes = {q[-1] for q in sequences if q}
    if several:
        # The last try's outcome.
        outcomes = {q[-1] for q in (tries[-1], [t for t in shown_out if t != SUCCESS_BOX]) if q} or (
            {SUCCESS_BOX} if succeeded and kind == "upload" else set())
    log = check_log(os.path.join(d, "run.log"), sequences, outcomes, problems, part=exe != "plinsorc")
    if log and exe == "plinsorc" and log["notices"] != notices:
        problems.append("log: the lines of the tries and the verifications are %r, not standard error's %r" % (
            log["notices"], notices))
    # A check that succeeds reports nothing.
    if several and log and succeeded and kind == "check" and log["try_reports"][-1]:
        problems.append("log: the last try of a check that succeeded reports %r" % log["try_reports"][-1][-1])
    # The texts the fault that fired first fixes: of a run of several tries,
    # in each try (the verification's check a run of its try).
    if faulty and rc not in ("killed", "gone") and not any(k in kinds for k in ("crash", "hang")):
        if not several:
            check_fault_rule(faults, sequences, log["reports"] if log else None, problems)
        else:
            runs = faults_by_run(os.path.join(d, "transcript.txt"), run.get("link"))
            if len(runs) != runs_made:
                problems.append("transcript: %d runs of the link, not the %d of %d tries and %d verifications" % (
                    len(runs), runs_made, len(tries), sum(verifies)))
                kinds.append("other")
            else:
                reports = log["try_reports"] if log and len(log["try_reports"]) == len(tries) else None
                for k, errors_k in enumerate(tries):
                    first = k + sum(verifies[:k])
                    check_fault_rule([f for r in runs[first:first + 1 + verifies[k]] for f in r],
                                     [shown_out if k == len(tries) - 1 else [], errors_k],
                                     reports[k] if reports else None, problems, " in try %d" % (k + 1))
    if any(p.startswith(("log:", "text:")) for p in problems):
        kinds.append("other")
    if log and rc not in ("killed",):
        # Every command waits for its reply at most the reply timer, a reply
        # out of turn starts it again, the boot wait comes once, and a failed
        # run waits once more for the restart's answer; so each run of the
        # loader (a try, a verification's check), and the pause before each
        # further try.
        bound = ((log["commands"] + log["replies"] + 2 * runs_made) * REPLY_TIMER_MS +
                 (BOOT_WAIT_MS + 2000) * runs_made + RETRY_PAUSE_MS * (len(tries) - 1))
        if log["ms"] > bound:
            problems.append("hang: the run's lines in the log span %d ms, beyond %d ms" % (log["ms"], bound))
            kinds.append("hang")

    if not faulty and not succeeded:
        problems.append("unrecoverable: the run without faults failed (%s)" % verdict["outcome"])
        kinds.append("unrecoverable")
    verdict["problems"] = problems
    verdict["kinds"] = sorted(set(kinds))
    verdict["elapsed_ms"] = int(run.get("elapsed_ms", "0") or 0)
    return verdict


def table(files):
    runs = []
    for name in files:
        with open(name) as f:
            for line in f:
                if line.strip():
                    runs.append(json.loads(line))
    faulty = [r for r in runs if r["faulty"]]
    clean = [r for r in runs if not r["faulty"]]
    fired, outcomes, counts = {}, {}, {k: 0 for k in ("false_success", "hang", "crash", "unrecoverable", "other", "wine")}
    for r in faulty:
        for _, k in r["faults"]:
            fired[k] = fired.get(k, 0) + 1
        outcomes[r["outcome"]] = outcomes.get(r["outcome"], 0) + 1
    for r in runs:
        for k in r["kinds"]:
            counts[k] += 1
    links = sorted({r.get("link") or "?" for r in runs})
    print("runs: %d with faults, %d without (%s)" % (len(faulty), len(clean), " ".join(links)))
    print("runs with at least one fault: %d" % sum(1 for r in faulty if r["faults"]))
    print("faults fired per kind:")
    for k in sorted(fired, key=lambda k: (-fired[k], k)):
        print("  %-18s %6d" % (k, fired[k]))
    if not fired:
        print("  (none)")
    print("outcomes of the runs with faults:")
    for k in sorted(outcomes, key=lambda k: (-outcomes[k], k)):
        print("  %6d  %s" % (outcomes[k], k))
    if clean:
        ms = sorted(r["elapsed_ms"] for r in clean)
        print("runs without faults: %d, all succeeded: %s" % (len(clean), "yes" if not any(
            "unrecoverable" in r["kinds"] for r in clean) else "no"))
    t = sorted(r["elapsed_ms"] for r in faulty) or [0]
    print("time per run with faults: median %d ms, longest %d ms" % (t[len(t) // 2], t[-1]))
    print("false successes: %d" % counts["false_success"])
    print("hangs: %d" % counts["hang"])
    print("crashes: %d" % counts["crash"])
    print("devices left unrecoverable: %d" % counts["unrecoverable"])
    print("other broken rules: %d" % counts["other"])
    print("Wine's own troubles during a run (not the loader's): %d" % counts["wine"])
    bad = [r for r in runs if set(r["kinds"]) - {"wine"}]
    return 1 if bad else 0


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "run":
        print(json.dumps(judge(sys.argv[2])))
        return 0
    if len(sys.argv) >= 3 and sys.argv[1] == "ids":
        print(" ".join(i for i, _, _ in faults_of(os.path.join(sys.argv[2], "transcript.txt"))))
        return 0
    if len(sys.argv) >= 2 and sys.argv[1] == "table":
        return table(sys.argv[2:])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())

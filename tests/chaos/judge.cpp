// The judge of one run (see judge.h).
#include "tests/chaos/judge.h"

#include <string.h>

#include "protocol/frame.h"
#include "protocol/image.h"
#include "protocol/machine.h"

// Decides whether a finished run was acceptable, from its record and the device's memory before
// and after. JudgeRun makes independent checks of the hang, the result, the failures told, the
// order of commands and the open file, and gathers their findings through Verdict::Add, so one run
// can have several. The texts shown are held against the fixed list and the device statuses in
// IsErrorText, and the log is searched by Occurrences and CheckOrder. The names here are indexed
// by Finding and must keep that enum's order.
const char *const FindingNames[FINDING_COUNT] = {
    "false success", "hang", "no error text", "log not whole", "unrecoverable", "file left open", "replay differs",
    "crash",
};

void Verdict::Add(Finding f, const std::string &reason)
{
    // Later reasons for the same finding are dropped, so why holds one entry per finding, in the
    // order found, such as "hang: ...; file left open: ...".
    if (findings & (1u << f))
        return;
    findings |= 1u << f;
    if (!why.empty())
        why += "; ";
    why += FindingNames[f];
    why += ": ";
    why += reason;
}

bool IsErrorText(const std::string &text)
{
    static const char *const plain[] = {
        "Sending error.",
        "Receiving error.",
        "Communication broken.",
        "Device is not responding. Please check, if it's on and in wireless range.",
        "Device is not responding. Please check, if it's on.",
        "Incorrect format of received message.",
        "Firmware file error (1).",
        "Firmware file error (2).",
        "Firmware file error (3).",
        "Unsupported device model.",
        "Device is not ready. (Please finish measurement session.)",
        "Unsupported bootloader version.",
        "Cannot connect.",
        "Cannot init communication library.",
    };
    // The whole text must match. A known text with anything before or after it is not accepted.
    for (const char *p : plain)
        if (text == p)
            return true;
    // A device's failure status, after its model's name when it has one.
    for (unsigned s = 1; s <= 9; s++) {
        // The loop covers the statuses 1 to 8 and uses its ninth turn for 255.
        const std::string status = StatusText(s == 9 ? 255 : s);
        if (text == status)
            return true;
        for (int m = 0; m < MODEL_COUNT; m++)
            if (text == std::string(ModelTable[m].name) + ": " + status)
                return true;
    }
    return false;
}

// Counts matches that do not overlap: "aa" is in "aaaa" twice. The needle must not be empty, or
// the search would never advance; the caller always appends a new line.
static size_t Occurrences(const std::string &text, const std::string &needle)
{
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
        n++;
    return n;
}

// One command in flight: each command after the first follows, in the log,
// the reply to the one before it, or a reply timeout (and is then the
// restart, after the empty frame).
static void CheckOrder(const RunRecord &run, Verdict *v)
{
    // Any negative value means that no command has been seen yet, so the first command is not
    // checked.
    int previous = -3;
    size_t previousPos = 0;
    for (const SentFrame &s : run.sent) {
        if (s.code == -2)
            continue; // no whole command: a frame of another shape is not ours to judge here
        if (previous >= 0) {
            // The log between the previous command and this frame, where the reply or the timeout
            // has to be.
            const std::string between = run.log.substr(previousPos, s.logPos - previousPos);
            const bool timedOut = between.find("^ INT_T1\n") != std::string::npos;
            // The new line and "> " tie the match to the start of a log line, and the space after
            // the name keeps a longer name with the same beginning from matching.
            const std::string reply = std::string("\n> ") + ReplyName((unsigned)previous) + " ";
            const bool answered = between.find(reply) != std::string::npos;
            // The empty frame needs a timeout; a restart may follow either a timeout or the reply;
            // every other command needs the reply, even if the timer ran out.
            bool fine;
            if (s.code == -1)
                fine = timedOut;
            else if (s.code == CMD_RESTART && timedOut)
                fine = true;
            else
                fine = answered;
            if (!fine) {
                char why[160];
                snprintf(why, sizeof why, "%s sent after %s without %s%s",
                         s.code == -1 ? "the empty frame" : CommandName((unsigned)s.code),
                         CommandName((unsigned)previous), ReplyName((unsigned)previous),
                         timedOut ? " (its reply timer ran out)" : " or its reply timer running out");
                v->Add(FINDING_LOG, why);
                // One break in the order ends the check, since Add would drop further reasons
                // anyway.
                return;
            }
        }
        // The empty frame does not become the previous command. The restart after it is therefore
        // still measured from the command that timed out, and finds the timeout in that stretch of
        // the log.
        if (s.code >= 0) {
            previous = s.code;
            previousPos = s.logPos;
        }
    }
}

void JudgeRun(const RunRecord &run, const std::vector<uint8_t> &image, const SimMemory &before,
              const SimMemory &after, Verdict *v)
{
    // The last two bytes of the image are not compared with the device's firmware.
    const uint32_t length = (uint32_t)image.size() - 2;
    if (run.hung) {
        char why[96];
        snprintf(why, sizeof why, "still running after %llu ms (bound %llu ms)", (unsigned long long)run.virtualMs,
                 (unsigned long long)run.boundMs);
        v->Add(FINDING_HANG, why);
    }
    bool errorShown = false;
    for (const std::string &b : run.boxes)
        if (b.compare(0, 7, "Error: ") == 0)
            errorShown = true;
    if (run.success) {
        // Only the first mismatch is reported, and the length is compared before the bytes.
        std::string wrong;
        if (after.valid != 1)
            wrong = "firmware not whole";
        else if (after.state != 1)
            wrong = "device not running its firmware";
        else if (after.length != length || memcmp(after.firmware, image.data(), length) != 0)
            wrong = "device holds another image";
        else if (after.starts != before.starts + 1)
            wrong = "firmware not started in this run";
        if (!wrong.empty())
            v->Add(FINDING_FALSE_SUCCESS, wrong);
        if (errorShown)
            v->Add(FINDING_NO_TEXT, "success after an error box");
    } else {
        // A run that hung never reached its end, so no error text is asked of it.
        if (!run.hung && !IsErrorText(run.outcome))
            v->Add(FINDING_NO_TEXT, run.outcome.empty() ? "a failure without any text" : "\"" + run.outcome + "\"");
        for (const std::string &text : run.texts)
            if (text == "Firmware updated successfully.\n")
                v->Add(FINDING_NO_TEXT, "the success text in a run that failed");
    }

    // Every failure the loader was told of is in its log, and its run shows
    // the text that such a failure ends with.
    for (const ToldFailure &t : run.told) {
        if (!t.logLine.empty()) {
            // The same line can be told more than once, and the log must then hold it at least as
            // often: told twice but logged once is a finding.
            size_t expected = 0;
            for (const ToldFailure &u : run.told)
                expected += u.logLine == t.logLine;
            // The added new line keeps a longer log line that merely starts with this text from
            // counting.
            if (Occurrences(run.log, t.logLine + "\n") < expected) {
                v->Add(FINDING_LOG, "no \"" + t.logLine + "\" in the log");
                break;
            }
        }
        // An empty report means that no particular text is expected. Otherwise some shown text
        // must begin with "!" and the report; what follows it is free.
        if (t.report[0] && !run.hung) {
            const std::string want = std::string("!") + t.report;
            bool shown = false;
            for (const std::string &text : run.texts)
                if (text.compare(0, want.size(), want) == 0)
                    shown = true;
            if (!shown) {
                v->Add(FINDING_NO_TEXT, std::string("told of a failure, but no \"") + t.report + "\"");
                break;
            }
        }
    }
    CheckOrder(run, v);
    // The log ends with the outcome: nothing is sent once it is reported.
    if (!run.success && !run.outcome.empty() && !run.sent.empty()) {
        // The last occurrence counts, since the same words may stand earlier in the log. Only the
        // last frame sent has to be compared with it.
        const size_t at = run.log.rfind(run.outcome);
        if (at != std::string::npos && run.sent.back().logPos > at)
            v->Add(FINDING_LOG, "a frame sent after the outcome \"" + run.outcome + "\"");
    }
    if (run.filesLeftOpen)
        v->Add(FINDING_LEAK, "the image file is still open");
}

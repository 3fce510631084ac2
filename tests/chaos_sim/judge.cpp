// The judge of one run (see judge.h).
#include "tests/chaos_sim/judge.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>

#include "protocol/frame.h"
#include "protocol/image.h"
#include "protocol/machine.h"

// Decides whether one finished run behaved properly, from its record and the device's memory
// before and after it. JudgeRun checks the outcome against the memory and the texts shown, then
// the failures the loader was told of, and calls CheckOrder for the sequence of commands and
// CheckFixedTexts for the text that the first fault demands. Each breach goes into the caller's
// Verdict through Add. The accepted texts and the fault rows come from a rules file that TheRules
// reads on first use and then keeps. The names here stand in the order of Finding, which indexes
// them.
const char *const FindingNames[FINDING_COUNT] = {
    "false success", "hang", "no error text", "log not whole", "unrecoverable", "file left open", "replay differs",
    "crash",
};

// Keeps only the first reason for each finding, so checks may report freely without flooding the
// text. Two findings read as \"hang: ...; log not whole: ...\".
void Verdict::Add(Finding f, const std::string &reason)
{
    if (findings & (1u << f))
        return;
    findings |= 1u << f;
    if (!why.empty())
        why += "; ";
    why += FindingNames[f];
    why += ": ";
    why += reason;
}

// ---- the rules (tests/judge_rules.txt) ------------------------------------------

namespace {

// One "after" row: what the fault that fired first fixes.
struct AfterRule {
    // ReadRules fills this struct by position from columns 1 to 5 of an \"after\" row, so the
    // order of the members must match the columns.
    std::vector<std::string> kinds, sites;
    std::string detail; // "*": any
    std::string how;    // shown, last, open; "alone" after shown or last
    std::string text;   // "{status}": the detail's status text
};

struct Rules {
    std::vector<std::string> errors;              // error and image_error texts
    std::map<unsigned, std::string> statuses;
    std::vector<std::string> models;
    std::string successBox, successLog;
    std::vector<AfterRule> after;
};

// Splits at spaces only, and runs of spaces give no empty words. At the last word, find returns
// npos, substr takes the rest, and the next search ends the loop.
std::vector<std::string> Words(const std::string &text)
{
    std::vector<std::string> out;
    size_t at = 0;
    while ((at = text.find_first_not_of(' ', at)) != std::string::npos) {
        const size_t end = text.find(' ', at);
        out.push_back(text.substr(at, end - at));
        at = end;
    }
    return out;
}

std::string Trimmed(const std::string &text)
{
    const size_t a = text.find_first_not_of(" \t\r");
    if (a == std::string::npos)
        return "";
    return text.substr(a, text.find_last_not_of(" \t\r") - a + 1);
}

// Reads rows of fields separated by '|', where the first field says what the row is. Blank lines,
// lines starting with '#' and rows of an unknown kind are skipped. Without the file no run can be
// judged, so the program exits with 2.
Rules ReadRules(void)
{
    Rules r;
    FILE *f = fopen(PLINSOR_JUDGE_RULES, "r");
    if (!f) {
        fprintf(stderr, "chaos_sim: cannot read the judges' rules %s\n", PLINSOR_JUDGE_RULES);
        exit(2);
    }
    char line[1024];
    while (fgets(line, sizeof line, f)) {
        std::vector<std::string> field;
        std::string rest = line;
        if (!rest.empty() && rest.back() == '\n')
            rest.pop_back();
        if (Trimmed(rest).empty() || Trimmed(rest)[0] == '#')
            continue;
        // Cuts off one field per bar; what remains after the last bar is added below. \"a | b\"
        // gives \"a\" and \"b\", which the resize pads with four empty fields so that the columns
        // up to 5 can be read from a short row.
        for (size_t bar; (bar = rest.find('|')) != std::string::npos; rest = rest.substr(bar + 1))
            field.push_back(Trimmed(rest.substr(0, bar)));
        field.push_back(Trimmed(rest));
        field.resize(6);
        const std::string &what = field[0];
        if (what == "error")
            r.errors.push_back(field[1]);
        else if (what == "image_error")
            r.errors.push_back(field[2]);
        else if (what == "status")
            r.statuses[(unsigned)atoi(field[1].c_str())] = field[2];
        else if (what == "model")
            r.models.push_back(field[1]);
        else if (what == "success_box")
            r.successBox = field[1];
        else if (what == "success_log")
            r.successLog = field[1];
        else if (what == "after")
            r.after.push_back(AfterRule{Words(field[1]), Words(field[2]), field[3], field[4], field[5]});
    }
    fclose(f);
    return r;
}

const Rules &TheRules(void)
{
    // Read once, at the first call; later changes to the file have no effect on a campaign already
    // judging.
    static const Rules rules = ReadRules();
    return rules;
}

bool Has(const std::vector<std::string> &list, const std::string &item)
{
    for (const std::string &x : list)
        if (x == item)
            return true;
    return false;
}

// Accepts a status text alone or with a model's name before it, as \"MODEL: TEXT\", for every
// model in the rules.
bool IsStatusText(const std::string &text)
{
    const Rules &r = TheRules();
    for (const auto &s : r.statuses) {
        if (text == s.second)
            return true;
        for (const std::string &m : r.models)
            if (text == m + ": " + s.second)
                return true;
    }
    return false;
}

// The texts the first fault's row fixes, any one of which will do; empty
// when no row fixes one. *how: "shown" or "last".
std::vector<std::string> FixedTexts(const std::vector<FiredFault> &faults, std::string *how)
{
    const Rules &r = TheRules();
    // The caller makes sure there is at least one fault. Only the first decides, since the later
    // ones may follow from it.
    const FiredFault &fault = faults[0];
    const std::string site = fault.id.substr(0, fault.id.find('#'));
    // The first row that matches by kind, site and detail settles the matter, even when it fixes
    // nothing, so the order of rows in the rules file counts: a narrow row must stand before a
    // wider one.
    for (const AfterRule &a : r.after) {
        if (!Has(a.kinds, ChaosKindName(fault.kind)) || !Has(a.sites, site) ||
            (a.detail != "*" && fault.detail.find(a.detail) == std::string::npos))
            continue;
        const std::vector<std::string> rule = Words(a.how);
        // An \"open\" row leaves the ending undecided, and \"alone\" binds only when no second
        // fault fired. The empty list tells the caller to check nothing.
        if (rule[0] == "open" || (Has(rule, "alone") && faults.size() > 1))
            return {};
        *how = rule[0];
        if (a.text != "{status}")
            return {a.text};
        const size_t at = fault.detail.find("status ");
        // The 7 skips \"status \" itself, so a detail with \"status 18\" gives 18. A detail
        // without a code, or a code without a row, falls back to 255, so the rules file must have
        // a status row for 255.
        const unsigned code = at == std::string::npos ? 255 : (unsigned)atoi(fault.detail.c_str() + at + 7);
        const auto s = r.statuses.count(code) ? r.statuses.find(code) : r.statuses.find(255);
        std::vector<std::string> texts = {s->second};
        for (const std::string &m : r.models)
            texts.push_back(m + ": " + s->second);
        return texts;
    }
    return {};
}

// The fault that fired first and the texts its row fixes: among the texts
// shown, or the run's outcome.
void CheckFixedTexts(const RunRecord &run, Verdict *v)
{
    // A hung run has no ending to compare, and JudgeRun reports the hang itself.
    if (run.faults.empty() || run.hung)
        return;
    std::string how;
    const std::vector<std::string> texts = FixedTexts(run.faults, &how);
    if (texts.empty())
        return;
    const std::string fault = run.faults[0].id + " " + ChaosKindName(run.faults[0].kind);
    // \"last\" demands that the run's outcome is one of the texts; otherwise it is enough that one
    // of the boxes showed it at some point.
    if (how == "last") {
        if (!Has(texts, run.outcome))
            v->Add(FINDING_NO_TEXT, fault + " fired first, but the run ends with \"" + run.outcome + "\", not \"" +
                                        texts[0] + "\"");
        return;
    }
    for (const std::string &b : run.boxes) {
        // A box is recorded as its title, \": \" and its text. The title and the trailing new
        // lines are dropped because the rules hold the bare text.
        std::string t = b.substr(b.find(": ") + 2);
        while (!t.empty() && t.back() == '\n')
            t.pop_back();
        if (Has(texts, t))
            return;
    }
    v->Add(FINDING_NO_TEXT, fault + " fired first, but no \"" + texts[0] + "\" shown");
}

} // namespace

bool IsErrorText(const std::string &text)
{
    return Has(TheRules().errors, text) || IsStatusText(text);
}

const std::string &JudgeSuccessBox(void) { return TheRules().successBox; }

// Counts matches that do not overlap. The needle must not be empty, or the search would never
// advance; the caller always adds a new line to it.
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
    // No command seen yet. In a SentFrame a code of 0 or more is a command, -1 the empty frame and
    // -2 a frame that is not judged, so -3 cannot be mistaken for any of them.
    int previous = -3;
    size_t previousPos = 0;
    for (const SentFrame &s : run.sent) {
        if (s.code == -2)
            continue; // no whole command: a frame of another shape is not ours to judge here
        if (previous >= 0) {
            // The part of the log from the previous command up to this frame, where its reply or
            // its timeout has to appear.
            const std::string between = run.log.substr(previousPos, s.logPos - previousPos);
            const bool timedOut = between.find("^ INT_T1\n") != std::string::npos;
            const std::string reply = std::string("\n> ") + ReplyName((unsigned)previous) + " ";
            const bool answered = between.find(reply) != std::string::npos;
            bool fine;
            // After a timeout the empty frame is sent and then the restart, and both are justified
            // by the same timeout line. Any other command needs the reply, even if the timer ran
            // out.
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
                return;
            }
        }
        // The empty frame does not become the previous command. The slice for the restart after it
        // therefore still begins at the command that timed out and contains the timeout line.
        if (s.code >= 0) {
            previous = s.code;
            previousPos = s.logPos;
        }
    }
}

void JudgeRun(const RunRecord &run, const std::vector<uint8_t> &image, const SimMemory &before,
              const SimMemory &after, Verdict *v)
{
    // The image's last two bytes are not stored as firmware, so they are left out of the
    // comparison; the image must have at least two bytes.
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
        std::string wrong;
        // Only the first mismatch is reported. The lengths are compared before the bytes, and the
        // start count must have risen by exactly one: an unchanged count means that the firmware
        // was running from before and this upload did not start it.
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
        // A failure must end with a text from the rules; an empty outcome is reported as a failure
        // without any text. Hung runs are exempt, as they never reached an ending.
        if (!run.hung && !IsErrorText(run.outcome))
            v->Add(FINDING_NO_TEXT, run.outcome.empty() ? "a failure without any text" : "\"" + run.outcome + "\"");
        for (const std::string &text : run.texts)
            if (text == TheRules().successLog + "\n")
                v->Add(FINDING_NO_TEXT, "the success text in a run that failed");
    }

    // Every failure the loader was told of is in its log, and its run shows
    // the text that such a failure ends with.
    for (const ToldFailure &t : run.told) {
        if (!t.logLine.empty()) {
            // Equal failures need as many log lines as there were failures: told twice of the same
            // one, the log must hold the line twice. A plain search would let one line stand for
            // both.
            size_t expected = 0;
            for (const ToldFailure &u : run.told)
                expected += u.logLine == t.logLine;
            if (Occurrences(run.log, t.logLine + "\n") < expected) {
                v->Add(FINDING_LOG, "no \"" + t.logLine + "\" in the log");
                break;
            }
        }
        if (t.report[0] && !run.hung) {
            // Compared as a prefix of the shown text, so the program may add details after the
            // report.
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
    CheckFixedTexts(run, v);
    // The log ends with the outcome: nothing is sent once it is reported.
    if (!run.success && !run.outcome.empty() && !run.sent.empty()) {
        // Takes the last place where the outcome appears, since the same text may stand earlier in
        // the log. A last frame logged beyond it means that the loader went on sending after it
        // had given up.
        const size_t at = run.log.rfind(run.outcome);
        if (at != std::string::npos && run.sent.back().logPos > at)
            v->Add(FINDING_LOG, "a frame sent after the outcome \"" + run.outcome + "\"");
    }
    if (run.filesLeftOpen)
        v->Add(FINDING_LEAK, "the image file is still open");
}

// chaos_sim: whole uploads under faults at random, natively and on a
// virtual clock (world.h), each judged (judge.h), then followed on the same
// device by a run without faults, which must update it.
//
//   chaos_sim --runs N --seed S [--rate R] [--link usb|bt|ble|ir|all]
//             [--kinds k1,k2] [--only ID,ID] [--minutes M]
//             [--replay SEED:RUN] [--shrink SEED:RUN] [--check-replay K] [--verbose]
//
// Run r of seed S has its own seed (image size, the device's state at the
// start, the link's timing, the faults), so any run replays alone. The table
// at the end counts runs, faults per kind, outcomes per text and findings;
// the exit code is 1 when there is any finding.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "tests/chaos_sim/judge.h"
#include "tests/chaos_sim/world.h"

namespace {

// Turns a campaign seed and a run number into one complete simulated upload, judges it, and either
// tallies it, prints it or reduces its faults. Plan and StartState derive the link, the image size
// and the device's first memory from those two numbers alone, which lets a campaign, a replay and
// a shrink reach the same run. OneRun is the shared core: it plays the run, judges it, and after a
// failure plays a second one without faults on the memory left behind. In a campaign each result
// passes through Count into a Tally, which PrintTable turns into the report and the exit code. The
// crash line must be prepared before each run, because the signal handler only writes out what is
// already there.
struct Options {
    uint64_t runs = 1000;
    bool runsGiven = false;
    uint64_t seed = 1;
    double rate = 0.02;
    int links[LINK_TYPE_COUNT];
    int linkCount = 0;
    std::string linkText = "all";
    std::string kindsText;
    uint32_t kinds = CHAOS_ALL;
    std::string onlyText;
    // The parsed form of onlyText; an empty list means no filter, and callers then pass a null
    // pointer to OneRun. The text is kept beside it so that a replay command can repeat it as it
    // was typed.
    std::vector<ChaosOnly> only;
    double minutes = 0;
    bool replay = false, shrink = false, verbose = false;
    uint64_t runIndex = 0;
    uint64_t checkReplay = 0; // every Kth run twice, 0 never
};

// Indexed by LinkType, so the order must follow that enum. It is not the order in which a campaign
// over all links visits them.
const char *const LinkArgNames[LINK_TYPE_COUNT] = {"ir", "bt", "usb", "ble"};

// What a run is, from the campaign's seed and its number.
struct RunPlan {
    uint64_t seed;
    LinkType link;
    unsigned blocks;
};

// Depends on nothing but the options and the run number. Seed and blocks do not depend on the
// link, so a run taken from a campaign over all links replays the same when its own link is the
// only one given.
RunPlan Plan(const Options &o, uint64_t run)
{
    RunPlan p;
    p.seed = ChaosSplitMix64(o.seed ^ ChaosSplitMix64(run));
    // Links take turns: with all four in the order usb, bt, ble, ir, run 0 is usb and run 5 is bt
    // (5 % 4 = 1). linkCount must not be 0, which main ensures before any run.
    p.link = (LinkType)o.links[run % (uint64_t)o.linkCount];
    // Gives 4 to 16 blocks. The constant mixed into the seed keeps this draw apart from the other
    // values derived from the same seed.
    p.blocks = 4 + (unsigned)(ChaosSplitMix64(p.seed ^ 0xB10C) % 13);
    return p;
}

// The device as the run finds it: running a firmware the factory put there
// or an earlier upload left whole, or waiting in its bootloader with part of
// a firmware that an earlier upload did not finish.
void StartState(const RunPlan &p, SimMemory *m)
{
    SimConfig config;
    SimDefaultConfig(&config);
    SimFactoryMemory(&config, m);
    // One draw supplies every choice below: its remainder by 3 picks the case, the bits from 8 up
    // the block count, and the bits from 40 up the start count, 0 to 49. Changing any of these
    // changes what existing SEED:RUN pairs replay.
    const uint64_t r = ChaosSplitMix64(p.seed ^ 0x57A7E);
    m->starts = (uint32_t)(r >> 40) % 50;
    switch (r % 3) {
    case 0:
        break;
    case 1: { // an earlier image, whole and started
        const unsigned blocks = 4 + (unsigned)((r >> 8) % 13);
        const std::vector<uint8_t> old = MakeChaosImage(r, blocks);
        // The image's last two bytes are not part of the stored firmware, so length leaves them
        // out too; JudgeRun compares by the same rule.
        memcpy(m->firmware, old.data(), old.size() - 2);
        m->length = (uint32_t)old.size() - 2;
        memcpy(m->firmVersion, old.data(), 3);
        m->valid = 1;
        m->state = 1;
        break;
    }
    default: { // half a firmware, in the bootloader
        // From 1 to 12 blocks, so 512 to 6144 bytes are copied. The source image is made with 16
        // blocks, more than the largest part taken from it.
        const unsigned blocks = 1 + (unsigned)((r >> 8) % 12);
        const std::vector<uint8_t> part = MakeChaosImage(r, 16);
        m->length = blocks * 512;
        memcpy(m->firmware, part.data(), m->length);
        m->valid = 0;
        m->state = 17;
        break;
    }
    }
}

// 64-bit FNV-1a: the xor comes before the multiplication. An empty text gives the starting
// constant, which is what the recovery transcript of a successful run contributes to the hashes.
uint64_t Fnv(const std::string &text)
{
    uint64_t h = 0xCBF29CE484222325ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 0x100000001B3ull;
    }
    return h;
}

struct RunResult {
    RunRecord first;
    RunRecord recovery; // only when the first failed
    // Stays true when the first run succeeds, since no second run is then made.
    bool recovered = true;
    Verdict verdict;
};

// OneRun works on these shared memories, so two runs cannot be under way at once. Each call
// overwrites memoryNow and memoryBefore, and memoryAfterFirst only when the first run fails.
SimMemory memoryNow, memoryBefore, memoryAfterFirst;

// One run and, when it failed, the run without faults after it.
void OneRun(const Options &o, uint64_t run, const std::vector<ChaosOnly> *only, RunResult *result)
{
    const RunPlan p = Plan(o, run);
    const std::vector<uint8_t> image = MakeChaosImage(p.seed, p.blocks);
    StartState(p, &memoryNow);
    // The judge needs the memory from before the upload, because a success must raise the start
    // count by exactly one.
    memoryBefore = memoryNow;
    WorldSettings w;
    w.link = p.link;
    w.seed = p.seed;
    w.rate = o.rate;
    w.kinds = o.kinds;
    if (only)
        w.only = *only;
    RunWorld(w, image, &memoryNow, &result->first);
    JudgeRun(result->first, image, memoryBefore, memoryNow, &result->verdict);
    if (result->first.success)
        return;
    // The recovery run goes on from whatever the failed upload left, and this copy is its "before"
    // state. Starting it from memoryBefore would not test whether the device can be rescued.
    memoryAfterFirst = memoryNow;
    WorldSettings again = w;
    // Both the rate and the list are reset, so neither random nor listed faults carry over into
    // the second run; link, seed and image stay the same.
    again.rate = 0;
    again.only.clear();
    again.freshProcess = false; // the user simply tries again
    RunWorld(again, image, &memoryNow, &result->recovery);
    Verdict second;
    JudgeRun(result->recovery, image, memoryAfterFirst, memoryNow, &second);
    // A recovery that claims success still counts as failed when its own verdict has a finding.
    // Those findings are folded into the one unrecoverable finding with their reasons, and are not
    // counted singly.
    if (!result->recovery.success || second.findings) {
        result->recovered = false;
        result->verdict.Add(FINDING_UNRECOVERABLE,
                            "the run after it " +
                                (result->recovery.success ? second.why : "failed: \"" + result->recovery.outcome + "\""));
    }
}

std::string Common(const Options &o, const RunPlan &p)
{
    char text[200];
    // Names the run's own link and not the campaign's --link text, since a replay refuses \"all\".
    snprintf(text, sizeof text, "--link %s --rate %g", LinkArgNames[p.link], o.rate);
    std::string s = text;
    if (!o.kindsText.empty())
        s += " --kinds " + o.kindsText;
    return s;
}

std::string Program = "chaos_sim";

// Builds a command line that leads back to this run. A list given by the caller, as Shrink does
// with its reduced faults, takes the place of the campaign's own --only text.
std::string ReplayCommand(const Options &o, uint64_t run, const std::string &onlyList = "")
{
    char text[64];
    snprintf(text, sizeof text, " --replay %llu:%llu ", (unsigned long long)o.seed, (unsigned long long)run);
    std::string s = Program + text + Common(o, Plan(o, run));
    if (!onlyList.empty())
        s += " --only " + onlyList;
    else if (!o.onlyText.empty())
        s += " --only " + o.onlyText;
    return s;
}

std::string ShrinkCommand(const Options &o, uint64_t run)
{
    char text[64];
    snprintf(text, sizeof text, " --shrink %llu:%llu ", (unsigned long long)o.seed, (unsigned long long)run);
    return Program + text + Common(o, Plan(o, run));
}

// ---- crashes: the run that was going on, and how to replay it ----------------

const Options *crashOptions;
// Set before each run, so that the prepared line names the run in progress.
volatile uint64_t crashRun;
char crashLine[512];

// Does all the string building ahead of time. A signal handler cannot rely on the heap after a
// crash, so nothing may be left for it to format. A line too long for the buffer is cut and still
// ends in a zero byte.
void PrepareCrashLine(void)
{
    if (!crashOptions)
        return;
    const std::string line = "chaos_sim: crash in run " + std::to_string(crashRun) + "; replay: " +
                             ReplayCommand(*crashOptions, crashRun) + "\n";
    snprintf(crashLine, sizeof crashLine, "%s", line.c_str());
}

// Uses only write and strlen on the finished buffer, as it is called from a signal handler and
// from the sanitizer's death callback. Before the first PrepareCrashLine the buffer is empty and
// nothing is printed.
void SayCrash(void)
{
    const ssize_t n = write(2, crashLine, strlen(crashLine));
    (void)n;
}

void OnSignal(int sig)
{
    SayCrash();
    // With the default action restored, raising the signal again ends the process by that signal,
    // so the caller sees a crash and not an ordinary exit code.
    signal(sig, SIG_DFL);
    raise(sig);
}

} // namespace

// Weak, so the program also links without a sanitizer runtime; the address is then null, and main
// tests it before the call.
extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

namespace {

// ---- the table ---------------------------------------------------------------

struct Tally {
    uint64_t runs = 0;
    // Raised by the campaign loop in main and not by Count, which fills the other fields.
    uint64_t perLink[LINK_TYPE_COUNT] = {};
    uint64_t faults[CHAOS_KIND_COUNT] = {};
    std::map<std::string, uint64_t> outcomes;
    uint64_t findings[FINDING_COUNT] = {};
    std::vector<std::pair<uint64_t, std::string>> failing; // run, why
    uint64_t campaignHash = 0xCBF29CE484222325ull;
};

void Count(Tally *t, const Options &, uint64_t run, const RunResult &r)
{
    t->runs++;
    // Only the first run's faults are counted, as the recovery run has none.
    for (const FiredFault &f : r.first.faults)
        if (f.kind >= 0 && f.kind < CHAOS_KIND_COUNT)
            t->faults[f.kind]++;
    // A success or a hang is filed under a fixed label in brackets; any other failure is filed
    // under its own outcome text.
    t->outcomes[r.first.success ? std::string("(success)") : r.first.hung ? "(hang)" : r.first.outcome]++;
    for (int f = 0; f < FINDING_COUNT; f++)
        if (r.verdict.findings & (1u << f))
            t->findings[f]++;
    if (r.verdict.findings)
        t->failing.emplace_back(run, r.verdict.why);
    // Multiplying after each run makes the hash depend on the order of the runs as well as on
    // their transcripts. Two campaigns with the same options can thus be compared by one number.
    t->campaignHash = (t->campaignHash ^ Fnv(r.first.transcript) ^ Fnv(r.recovery.transcript)) * 0x100000001B3ull;
}

int PrintTable(const Options &o, const Tally &t, double seconds)
{
    printf("chaos_sim: seed %llu, rate %g, links %s%s%s\n", (unsigned long long)o.seed, o.rate, o.linkText.c_str(),
           o.kindsText.empty() ? "" : ", kinds ", o.kindsText.c_str());
    printf("%-28s %llu", "runs", (unsigned long long)t.runs);
    printf("  (");
    for (int i = 0; i < LINK_TYPE_COUNT; i++)
        if (t.perLink[i])
            printf(" %s %llu", LinkArgNames[i], (unsigned long long)t.perLink[i]);
    printf(" )\n");
    printf("%-28s %.0f runs/s (%.1f s)\n", "speed", seconds > 0 ? (double)t.runs / seconds : 0.0, seconds);
    printf("faults fired per kind\n");
    uint64_t total = 0;
    for (int k = 0; k < CHAOS_KIND_COUNT; k++) {
        total += t.faults[k];
        if (t.faults[k])
            printf("  %-26s %llu\n", ChaosKindName(k), (unsigned long long)t.faults[k]);
    }
    printf("  %-26s %llu\n", "(all)", (unsigned long long)total);
    printf("outcomes\n");
    for (const auto &e : t.outcomes)
        printf("  %8llu  %s\n", (unsigned long long)e.second, e.first.c_str());
    printf("findings (all must be 0)\n");
    // The order in which findings are printed, which differs from the enum's. A new Finding must
    // be added here too, or it is neither shown nor part of the exit code.
    const Finding shown[] = {FINDING_FALSE_SUCCESS, FINDING_HANG, FINDING_CRASH, FINDING_UNRECOVERABLE,
                             FINDING_NO_TEXT, FINDING_LOG, FINDING_LEAK, FINDING_REPLAY};
    uint64_t all = 0;
    for (Finding f : shown) {
        printf("  %-26s %llu\n", FindingNames[f], (unsigned long long)t.findings[f]);
        all += t.findings[f];
    }
    printf("%-28s %016llx\n", "campaign hash", (unsigned long long)t.campaignHash);
    size_t listed = 0;
    for (const auto &f : t.failing) {
        // Lists at most 20 runs: with 25 failing, the 21st pass prints \"... and 5 more failing
        // runs\" and stops.
        if (listed++ == 20) {
            printf("... and %zu more failing runs\n", t.failing.size() - 20);
            break;
        }
        printf("FAIL run %llu (%s): %s\n  replay: %s\n  shrink: %s\n", (unsigned long long)f.first,
               LinkArgNames[Plan(o, f.first).link], f.second.c_str(), ReplayCommand(o, f.first).c_str(),
               ShrinkCommand(o, f.first).c_str());
    }
    return all ? 1 : 0;
}

void PrintRun(const Options &o, uint64_t run, const RunResult &r)
{
    const RunPlan p = Plan(o, run);
    printf("=== run %llu: link %s, seed %016llx, %u blocks, %s\n", (unsigned long long)run, LinkArgNames[p.link],
           (unsigned long long)p.seed, p.blocks,
           r.first.success ? "success" : ("\"" + r.first.outcome + "\"").c_str());
    printf("%s", r.first.transcript.c_str());
    for (const std::string &b : r.first.boxes)
        printf("box %s\n", b.c_str());
    if (!r.first.success) {
        printf("=== the run after it, without faults: %s\n",
               r.recovery.success ? "success" : ("\"" + r.recovery.outcome + "\"").c_str());
        printf("%s", r.recovery.transcript.c_str());
    }
    // Combines the two transcripts as Count does, but without folding in the campaign's earlier
    // runs, so this number belongs to the run alone.
    printf("=== transcript hash %016llx\n", (unsigned long long)(Fnv(r.first.transcript) ^ Fnv(r.recovery.transcript)));
    printf("=== verdict: %s\n", r.verdict.findings ? r.verdict.why.c_str() : "fine");
}

// Writes the ids as SITE#N joined by commas, the form that --only takes back.
std::string OnlyList(const std::vector<ChaosOnly> &ids)
{
    std::string s;
    for (const ChaosOnly &c : ids) {
        if (!s.empty())
            s += ",";
        s += c.site;
        s += "#" + std::to_string(c.n);
    }
    return s;
}

// The fewest of a failing run's faults that still give one of its findings.
int Shrink(const Options &o)
{
    RunResult r;
    OneRun(o, o.runIndex, o.only.empty() ? nullptr : &o.only, &r);
    if (!r.verdict.findings) {
        printf("run %llu has no finding to shrink\n", (unsigned long long)o.runIndex);
        return 0;
    }
    // A smaller set is accepted when it keeps at least one of the original findings; it need not
    // keep all of them, and new findings alone do not count.
    const uint32_t target = r.verdict.findings;
    std::vector<ChaosOnly> ids;
    for (const FiredFault &f : r.first.faults) {
        ChaosOnly c{};
        // Splits an id at its last '#': the site stands before it and the number after it, so
        // \"x#12\" becomes site \"x\" and n 12.
        const size_t hash = f.id.rfind('#');
        snprintf(c.site, sizeof c.site, "%s", f.id.substr(0, hash).c_str());
        c.n = (uint32_t)strtoul(f.id.c_str() + hash + 1, nullptr, 10);
        ids.push_back(c);
    }
    printf("run %llu: %s\n%zu faults: %s\n", (unsigned long long)o.runIndex, r.verdict.why.c_str(), ids.size(),
           OnlyList(ids).c_str());
    bool changed = true;
    // Greedy removal: drop one fault, play the run again, and start over from the first id once a
    // drop keeps a finding. It ends when no single fault can be dropped, so the result depends on
    // the order tried. Three faults need at most 3 + 2 + 1 = 6 trials, each of them a whole
    // OneRun.
    while (changed) {
        changed = false;
        for (size_t i = 0; i < ids.size(); i++) {
            std::vector<ChaosOnly> fewer = ids;
            fewer.erase(fewer.begin() + (long)i);
            // No ids left means no faults at all, not every fault.
            Options without = o;
            if (fewer.empty())
                without.rate = 0;
            // Fresh for each trial, because a verdict only gains findings and would carry over
            // those of the trial before.
            RunResult t;
            OneRun(without, o.runIndex, fewer.empty() ? nullptr : &fewer, &t);
            if (t.verdict.findings & target) {
                ids = fewer;
                changed = true;
                break;
            }
        }
    }
    const std::string list = OnlyList(ids);
    printf("fewest faults (%zu): %s\nreplay: %s\n", ids.size(), list.empty() ? "(none)" : list.c_str(),
           ReplayCommand(o, o.runIndex, list).c_str());
    return 1;
}

// Reads decimal SEED:RUN, so \"7:42\" gives seed 7 and run 42. A missing colon or anything after
// the run number makes it fail, though *seed may already have been written.
bool ParseRun(const char *text, uint64_t *seed, uint64_t *run)
{
    char *end;
    *seed = strtoull(text, &end, 10);
    if (*end != ':')
        return false;
    *run = strtoull(end + 1, &end, 10);
    return *end == 0;
}

// Returns 2, so that a wrong command line can be told from a campaign with findings, which exits
// with 1.
int Usage(const char *why)
{
    fprintf(stderr,
            "chaos_sim: %s\nusage: chaos_sim --runs N --seed S [--rate R] [--link usb|bt|ble|ir|all] [--kinds k1,k2]\n"
            "                 [--only ID,ID] [--minutes M] [--replay SEED:RUN] [--shrink SEED:RUN]\n"
            "                 [--check-replay K] [--verbose]\n",
            why);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    Options o;
    Program = argv[0];
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        const char *v = i + 1 < argc ? argv[i + 1] : nullptr;
        // Takes the option's value and moves i past it, so it must be called exactly once per
        // option that has one. It exits the program when the command line ends first.
        auto need = [&](void) {
            if (!v) {
                Usage(("no value after " + a).c_str());
                exit(2);
            }
            i++;
            return v;
        };
        if (a == "--runs") {
            o.runs = strtoull(need(), nullptr, 10);
            o.runsGiven = true;
        } else if (a == "--seed") {
            o.seed = strtoull(need(), nullptr, 10);
        } else if (a == "--rate") {
            o.rate = atof(need());
            // Written as a negated range so that NaN is refused too: every comparison with it is
            // false.
            if (!(o.rate >= 0 && o.rate <= 1))
                return Usage("--rate is 0 to 1");
        } else if (a == "--link") {
            o.linkText = need();
        } else if (a == "--kinds") {
            o.kindsText = need();
        } else if (a == "--only") {
            o.onlyText = need();
        } else if (a == "--minutes") {
            o.minutes = atof(need());
        } else if (a == "--replay" || a == "--shrink") {
            // Also sets the seed, so with both --seed and --replay given, the later one on the
            // command line decides.
            if (!ParseRun(need(), &o.seed, &o.runIndex))
                return Usage("expected SEED:RUN");
            (a == "--replay" ? o.replay : o.shrink) = true;
        } else if (a == "--check-replay") {
            o.checkReplay = strtoull(need(), nullptr, 10);
        } else if (a == "--verbose") {
            o.verbose = true;
        } else {
            return Usage(("unknown argument " + a).c_str());
        }
    }
    if (o.linkText == "all") {
        const LinkType order[] = {LINK_USB, LINK_BT, LINK_BLE, LINK_IRDA};
        for (LinkType t : order)
            o.links[o.linkCount++] = t;
    } else {
        for (int t = 0; t < LINK_TYPE_COUNT; t++)
            if (o.linkText == LinkArgNames[t])
                o.links[o.linkCount++] = t;
        if (!o.linkCount)
            return Usage("--link is usb, bt, ble, ir or all");
    }
    char reason[160];
    if (!o.kindsText.empty()) {
        ChaosSettings s;
        ChaosDefaults(&s);
        // ChaosKey takes a writable buffer, so it gets a copy; kindsText keeps its spelling for
        // the table and the replay commands.
        std::string value = o.kindsText;
        if (ChaosKey(&s, "chaos_kinds", &value[0], reason, sizeof reason) != 1)
            return Usage(reason);
        o.kinds = s.kinds;
    }
    if (!o.onlyText.empty()) {
        static ChaosSettings s;
        ChaosDefaults(&s);
        std::string value = o.onlyText;
        // On the command line ids are separated by commas, but ChaosKey is handed them separated
        // by spaces.
        for (char &c : value)
            if (c == ',')
                c = ' ';
        if (ChaosKey(&s, "chaos_only", &value[0], reason, sizeof reason) != 1)
            return Usage(reason);
        o.only.assign(s.only, s.only + s.onlyCount);
    }
    // The link comes from the run number and the list of links, so a replay must name the one link
    // the run had. The printed replay commands do.
    if (o.replay && o.linkText == "all")
        return Usage("--replay needs the run's --link");

    crashOptions = &o;
    signal(SIGSEGV, OnSignal);
    signal(SIGABRT, OnSignal);
    signal(SIGFPE, OnSignal);
    signal(SIGILL, OnSignal);
    if (__sanitizer_set_death_callback)
        __sanitizer_set_death_callback(SayCrash);

    if (o.shrink) {
        crashRun = o.runIndex;
        PrepareCrashLine();
        return Shrink(o);
    }
    if (o.replay) {
        crashRun = o.runIndex;
        PrepareCrashLine();
        RunResult r;
        OneRun(o, o.runIndex, o.only.empty() ? nullptr : &o.only, &r);
        PrintRun(o, o.runIndex, r);
        return r.verdict.findings ? 1 : 0;
    }

    Tally t;
    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&](void) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    // With --minutes alone the clock is the only limit. With --runs as well, whichever is reached
    // first ends the campaign.
    const uint64_t limit = o.minutes > 0 && !o.runsGiven ? UINT64_MAX : o.runs;
    for (uint64_t run = 0; run < limit; run++) {
        // The clock is read only before every 256th run, so a campaign may go on for up to 255
        // runs after its time is up.
        if (o.minutes > 0 && (run & 255) == 0 && elapsed() > o.minutes * 60)
            break;
        crashRun = run;
        PrepareCrashLine();
        RunResult r;
        OneRun(o, run, o.only.empty() ? nullptr : &o.only, &r);
        t.perLink[Plan(o, run).link]++;
        // With K = 100, runs 0, 100, 200 and so on are played twice. OneRun rebuilds the device's
        // memory from the plan, so both plays start alike. The finding has to be added before
        // Count, or the table would miss it.
        if (o.checkReplay && run % o.checkReplay == 0) {
            RunResult again;
            OneRun(o, run, o.only.empty() ? nullptr : &o.only, &again);
            if (again.first.transcript != r.first.transcript || again.recovery.transcript != r.recovery.transcript ||
                again.verdict.findings != r.verdict.findings)
                r.verdict.Add(FINDING_REPLAY, "the second time gave another transcript");
        }
        if (o.verbose)
            PrintRun(o, run, r);
        Count(&t, o, run, r);
    }
    return PrintTable(o, t, elapsed());
}

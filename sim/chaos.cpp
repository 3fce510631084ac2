// The fault decision and the chaos keys. See chaos.h.
#include "sim/chaos.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Decides from a seed whether a fault fires at a given call, and parses the text keys that set
// this up. ChaosDefaults comes first, then ChaosKey fills the settings key by key; after that a
// call site passes them with its own name and count to ChaosDecide. A fault that fires carries its
// kind, an id that chaos_only can name again, and two draws that ChaosPick cuts down to a range.
// Settings and poll memory belong to the caller, and the parsers cut up the caller's value text in
// place.
static const uint64_t GOLDEN = 0x9E3779B97F4A7C15ull;

// Indexed by ChaosKind, so the order must follow the enum. These are also the words chaos_kinds
// accepts.
static const char *const kindNames[CHAOS_KIND_COUNT] = {
    "status",      "short_write",    "byte_lost",     "byte_corrupt", "byte_dup",
    "byte_held",   "reply_late",     "device_status", "device_malformed", "device_reset",
    "gone",        "notify_stop",    "credit_held",   "credit_twice", "write_refused",
};

const char *ChaosKindName(int kind)
{
    return kind >= 0 && kind < CHAOS_KIND_COUNT ? kindNames[kind] : "?";
}

int ChaosKindFromName(const char *name)
{
    for (int k = 0; k < CHAOS_KIND_COUNT; k++)
        if (!strcmp(name, kindNames[k]))
            return k;
    return -1;
}

void ChaosDefaults(ChaosSettings *s)
{
    // Zeroing already means rate 0, no ids and CHAOS_POINT_NONE. The mask alone needs a nonzero
    // start, since a mask of 0 lets no fault through.
    memset(s, 0, sizeof *s);
    s->kinds = CHAOS_ALL;
}

uint64_t ChaosSplitMix64(uint64_t x)
{
    uint64_t z = x + GOLDEN;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

uint64_t ChaosHash(const char *site)
{
    uint64_t h = 0xCBF29CE484222325ull;
    for (const unsigned char *p = (const unsigned char *)site; *p; p++) {
        h ^= *p;
        h *= 0x100000001B3ull;
    }
    return h;
}

void ChaosId(char *id, size_t size, const char *site, uint32_t n)
{
    snprintf(id, size, "%s#%u", site, (unsigned)n);
}

static bool Listed(const ChaosSettings *s, const char *site, uint32_t n)
{
    for (int i = 0; i < s->onlyCount; i++)
        if (s->only[i].n == n && !strcmp(s->only[i].site, site))
            return true;
    return false;
}

bool ChaosDecide(const ChaosSettings *s, const char *site, uint32_t n, uint32_t siteKinds, ChaosFault *f)
{
    if (!s->on)
        return false;
    // CHAOS_ALL drops bits beyond the enum. The test for 0 also protects the modulo by count
    // further down.
    const uint32_t kinds = siteKinds & s->kinds & CHAOS_ALL;
    if (!kinds)
        return false;
    const uint64_t h = s->seed ^ ChaosHash(site) ^ (uint64_t)n * GOLDEN;
    // 53 bits of the first draw as a fraction of one.
    const double u = (double)(ChaosSplitMix64(h) >> 11) * (1.0 / 9007199254740992.0);
    // u lies in [0, 1), so a rate of 1 fires every time and a rate of 0 never does.
    if (!(u < s->rate))
        return false;
    // Tested after the rate, so the list only thins out what the seed would fire anyway. A listed
    // id cannot bring about a fault by itself, and the faults that remain keep their kind and
    // draws.
    if (s->onlyCount && !Listed(s, site, n))
        return false;
    int count = 0;
    // Each pass clears the lowest set bit, so the mask 0b10110 counts 3.
    for (uint32_t k = kinds; k; k &= k - 1)
        count++;
    int pick = (int)(ChaosSplitMix64(h + GOLDEN) % (uint64_t)count);
    int kind = 0;
    // pick counts down on allowed kinds alone, because the bit is tested first. With mask 0b10110
    // and pick 1, kind 1 takes pick to 0 and kind 2 ends the loop. As pick is below count, the
    // loop breaks before it runs out.
    for (; kind < CHAOS_KIND_COUNT; kind++)
        if (kinds & CHAOS_BIT(kind) && pick-- == 0)
            break;
    f->kind = kind;
    f->draw[0] = ChaosSplitMix64(h + 2 * GOLDEN);
    f->draw[1] = ChaosSplitMix64(h + 3 * GOLDEN);
    ChaosId(f->id, sizeof f->id, site, n);
    return true;
}

uint32_t ChaosPick(const ChaosFault *f, int i, uint32_t count)
{
    if (!count || i < 0 || i > 1)
        return 0;
    return (uint32_t)(f->draw[i] % count);
}

long long ChaosPollDue(ChaosPoll *p, uint32_t framesWritten)
{
    // Without any, a first poll at 0 frames would match a zeroed lastFrames and lose its
    // opportunity. The return type is wider than the count, so -1 cannot clash with one.
    if (p->any && p->lastFrames == framesWritten)
        return -1;
    p->any = true;
    p->lastFrames = framesWritten;
    return framesWritten;
}

// ---- the keys -------------------------------------------------------------------

static int Bad(char *reason, size_t size, const char *what, const char *detail)
{
    snprintf(reason, size, "%s '%s'", what, detail);
    return -1;
}

// Ends the word by writing a zero over the separator after it, and moves *rest past that. At the
// end of the text it returns an empty word, not null, however often it is called; callers use this
// to stop or to notice a missing value. Blanks separate too, so with a comma "a, b" and "a,,b"
// both give a and b.
static char *NextWord(char **rest, char separator)
{
    char *p = *rest;
    while (*p == ' ' || *p == '\t' || *p == separator)
        p++;
    char *start = p;
    while (*p && *p != ' ' && *p != '\t' && *p != separator)
        p++;
    if (*p)
        *p++ = 0;
    *rest = p;
    return start;
}

static bool Seed(const char *text, uint64_t *seed)
{
    // strtoull would skip blanks and take a sign, turning -1 into the largest value. Asking for a
    // digit first refuses both, and an empty word.
    if (*text < '0' || *text > '9')
        return false;
    char *end;
    errno = 0;
    unsigned long long v = strtoull(text, &end, 10);
    if (*end || errno == ERANGE)
        return false;
    *seed = v;
    return true;
}

static bool Rate(const char *text, double *rate)
{
    // Keeps out signs and the words inf and nan, which strtod would read.
    if (!((*text >= '0' && *text <= '9') || *text == '.'))
        return false;
    char *end;
    double v = strtod(text, &end);
    if (*end || !(v >= 0.0 && v <= 1.0))
        return false;
    *rate = v;
    return true;
}

// "SITE#N": a site of letters, digits and _<>- and a decimal count.
static bool Id(const char *text, ChaosOnly *o)
{
    // Splits at the last '#', and the loop refuses an earlier one. The size test leaves room for
    // the terminator, so a site has at most 31 characters.
    const char *hash = strrchr(text, '#');
    if (!hash || hash == text || (size_t)(hash - text) >= sizeof o->site)
        return false;
    for (const char *p = text; p < hash; p++)
        if (*p == '#' || (unsigned char)*p <= ' ')
            return false;
    const char *digits = hash + 1;
    if (*digits < '0' || *digits > '9')
        return false;
    char *end;
    errno = 0;
    unsigned long long v = strtoull(digits, &end, 10);
    if (*end || errno == ERANGE || v > 0xFFFFFFFFull)
        return false;
    memcpy(o->site, text, (size_t)(hash - text));
    o->site[hash - text] = 0;
    o->n = (uint32_t)v;
    return true;
}

static bool Count(const char *text, uint32_t low, uint32_t high, uint32_t *v)
{
    uint64_t n;
    // The range is checked at 64 bits, so 4294967296 is refused instead of wrapping to 0.
    if (!Seed(text, &n) || n < low || n > high)
        return false;
    *v = (uint32_t)n;
    return true;
}

static const char *const pointNames[] = {"", "start", "call", "open", "command", "block", "boot", "close"};

static int KillPoint(ChaosKillPoint *k, char *value, char *reason, size_t size)
{
    char *rest = value;
    char *name = NextWord(&rest, ' ');
    int point = CHAOS_POINT_NONE;
    for (int i = CHAOS_POINT_START; i <= CHAOS_POINT_CLOSE; i++)
        if (!strcmp(name, pointNames[i]))
            point = i;
    if (point == CHAOS_POINT_NONE)
        return Bad(reason, size, "expected start, call N, open, command N, block N B, boot or close:", name);
    // Collected in a local and copied once the whole value has passed, so a bad value leaves the
    // earlier kill point. "block 3 100" gives n = 3 and at = 100.
    ChaosKillPoint p = {point, 0, 0};
    if (point == CHAOS_POINT_CALL || point == CHAOS_POINT_COMMAND || point == CHAOS_POINT_BLOCK) {
        char *n = NextWord(&rest, ' ');
        if (!Count(n, 1, 0xFFFFFFFFu, &p.n))
            return Bad(reason, size, "expected a count from 1:", n);
    }
    if (point == CHAOS_POINT_BLOCK) {
        char *at = NextWord(&rest, ' ');
        if (!Count(at, 1, 512, &p.at))
            return Bad(reason, size, "expected the block's bytes taken, 1 to 512:", at);
    }
    char *extra = NextWord(&rest, ' ');
    if (*extra)
        return Bad(reason, size, "nothing expected after the point:", extra);
    *k = p;
    return 1;
}

const char *ChaosPointName(int point)
{
    return point > CHAOS_POINT_NONE && point <= CHAOS_POINT_CLOSE ? pointNames[point] : "?";
}

int ChaosKey(ChaosSettings *s, const char *key, char *value, char *reason, size_t size)
{
    if (!strcmp(key, "kill_point"))
        return KillPoint(&s->kill, value, reason, size);
    if (!strcmp(key, "chaos")) {
        char *rest = value;
        char *seed = NextWord(&rest, ' ');
        char *rate = NextWord(&rest, ' ');
        uint64_t sv;
        double rv;
        if (!Seed(seed, &sv))
            return Bad(reason, size, "bad seed (0 to 18446744073709551615)", seed);
        if (!Rate(rate, &rv))
            return Bad(reason, size, "bad rate (0 to 1)", rate);
        char *extra = NextWord(&rest, ' ');
        if (*extra)
            return Bad(reason, size, "expected SEED RATE, then nothing:", extra);
        // Set after the whole value has parsed, so a bad one changes nothing.
        s->on = true;
        s->seed = sv;
        s->rate = rv;
        return 1;
    }
    if (!strcmp(key, "chaos_kinds")) {
        uint32_t kinds = 0;
        char *rest = value;
        for (char *w = NextWord(&rest, ','); *w; w = NextWord(&rest, ',')) {
            int k = ChaosKindFromName(w);
            if (k < 0)
                return Bad(reason, size, "unknown fault kind", w);
            kinds |= CHAOS_BIT(k);
        }
        if (!kinds)
            return Bad(reason, size, "expected fault kinds:", "");
        // A second chaos_kinds replaces the first mask; it does not add to it.
        s->kinds = kinds;
        return 1;
    }
    if (!strcmp(key, "chaos_only")) {
        char *rest = value;
        bool any = false;
        for (char *w = NextWord(&rest, ' '); *w; w = NextWord(&rest, ' ')) {
            ChaosOnly o;
            if (!Id(w, &o))
                return Bad(reason, size, "bad fault id (SITE#N)", w);
            if (s->onlyCount == CHAOS_ONLY_MAX)
                return Bad(reason, size, "too many fault ids at", w);
            // Ids go in one by one: when a later word is bad, the key answers -1 with the earlier
            // ids already listed.
            s->only[s->onlyCount++] = o;
            any = true;
        }
        if (!any)
            return Bad(reason, size, "expected fault ids:", "");
        return 1;
    }
    return 0;
}

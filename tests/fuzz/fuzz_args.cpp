// The command-line tokenizer on arbitrary program paths and command lines,
// and NextToken and Unquote on their own with arbitrary delimiters.
//
// Input: byte 0 chooses the form:
//   bit 0 clear: TokenizeCommandLine. Byte 1 is the program path's length
//     (0-254, the most the caller lets through), then the path, then the
//     command line.
//   bit 0 set: NextToken over the rest of the input until it gives no more,
//     with delimiters (byte 0 >> 1) & 3: " \t", " \t\r\n", "" or null, each
//     token unquoted.
// Checks: every slot is readable; the tokens lie outside the program path's
// storage, in order and apart from each other; unused slots are empty;
// ArgCount counts the tokens of a line shorter than COMMAND_LINE_SIZE (four
// at most) and is 1 for a longer one, which is refused; each token relates
// to its piece of the line as unquoting demands.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "app/args.h"
#include "core/state.h"

namespace {

#define HARNESS __attribute__((no_sanitize("coverage")))

// An exact copy of the bytes as a text, so that ASan sees a step past it.
HARNESS char *Text(const uint8_t *p, size_t n)
{
    char *t = (char *)malloc(n + 1);
    memcpy(t, p, n);
    t[n] = 0;
    return t;
}

HARNESS bool IsDelimiter(char c, const char *delimiters) { return c && delimiters && strchr(delimiters, c); }

// The pieces of `line` a quote-aware split gives, before unquoting: runs
// of non-delimiters, where a quote not right after a backslash opens or
// closes a stretch in which delimiters count as text.
HARNESS std::vector<std::string> Pieces(const char *line, const char *delimiters, size_t most)
{
    std::vector<std::string> pieces;
    const size_t n = strlen(line);
    size_t i = 0;
    while (pieces.size() < most) {
        while (i < n && IsDelimiter(line[i], delimiters))
            i++;
        if (i == n)
            break;
        const size_t start = i;
        bool quoted = false;
        for (; i < n; i++) {
            if (line[i] == '"' && (i == start || line[i - 1] != '\\'))
                quoted = !quoted;
            else if (!quoted && IsDelimiter(line[i], delimiters))
                break;
        }
        pieces.emplace_back(line + start, i - start);
    }
    return pieces;
}

// What unquoting keeps of a piece, stated apart from how it is done: every
// quote goes, one right after a backslash taking that backslash's place; so
// the text loses one character per quote, and without its quotes and
// backslashes it is the piece without them.
HARNESS std::string Bare(const std::string &s)
{
    std::string out;
    for (char c : s)
        if (c != '"' && c != '\\')
            out += c;
    return out;
}

HARNESS void CheckUnquoted(const std::string &piece, const char *token)
{
    size_t quotes = 0, escaped = 0, kept = 0;
    for (size_t i = 0; i < piece.size(); i++) {
        if (piece[i] == '"') {
            quotes++;
            escaped += i > 0 && piece[i - 1] == '\\';
        }
    }
    for (const char *p = token; *p; p++)
        kept += *p == '"';
    if (strlen(token) != piece.size() - quotes || kept != escaped || Bare(token) != Bare(piece))
        __builtin_trap();
}

HARNESS void FuzzCommandLine(const uint8_t *data, size_t size)
{
    if (size < 1)
        return;
    size_t pathLength = data[0] % 255;
    data++, size--;
    if (pathLength > size)
        pathLength = size;
    char *path = Text(data, pathLength);
    char *line = Text(data + pathLength, size - pathLength);
    const std::string lineCopy = line; // the tokenizer works on its own copy

    // Slots left from an earlier line must not show through.
    TokenizeCommandLine("C:\\old\\plinsor.exe", "p q r s t");
    const bool taken = TokenizeCommandLine(path, line);

    const char *storage = ArgVector[0];
    if (ArgCount < 1 || ArgCount > ARG_SLOTS || !storage || strcmp(storage, path) != 0)
        __builtin_trap();
    const bool fits = lineCopy.size() < COMMAND_LINE_SIZE;
    const std::vector<std::string> pieces = Pieces(lineCopy.c_str(), " \t", ARG_SLOTS - 1);
    if (taken != fits || ArgCount != 1 + (fits ? (int)pieces.size() : 0))
        __builtin_trap();
    const char *next = nullptr; // behind the last token's zero
    for (int i = 1; i < ArgCount; i++) {
        const char *t = ArgVector[i];
        if (!t || (storage <= t && t < storage + ARG_STORAGE) || (next && t < next))
            __builtin_trap();
        // Read within the line's own length: ASan sees a token running past
        // the storage's end.
        const size_t n = strnlen(t, COMMAND_LINE_SIZE);
        if (n >= COMMAND_LINE_SIZE)
            __builtin_trap(); // not terminated inside the storage
        CheckUnquoted(pieces[i - 1], t);
        next = t + n + 1;
    }
    for (int i = ArgCount; i < ARG_SLOTS; i++)
        if (!ArgVector[i] || ArgVector[i][0] != 0 ||
            (ArgVector[i] >= storage && ArgVector[i] < storage + ARG_STORAGE))
            __builtin_trap(); // an unused slot is an empty text of its own
    free(path);
    free(line);
}

HARNESS void FuzzNextToken(uint8_t mode, const uint8_t *data, size_t size)
{
    static const char *const Delimiters[] = {" \t", " \t\r\n", "", nullptr};
    const char *delimiters = Delimiters[(mode >> 1) & 3];
    char *text = Text(data, size);
    const std::string copy = text;
    const std::vector<std::string> pieces = Pieces(copy.c_str(), delimiters, (size_t)-1);
    const char *end = text + copy.size();
    const char *after = text;
    size_t count = 0;
    for (char *t = NextToken(text, delimiters); t; t = NextToken(nullptr, delimiters)) {
        if (t < after || t >= end)
            __builtin_trap(); // each token further on, and never an empty one
        const size_t n = strlen(t);
        if (t + n > end)
            __builtin_trap();
        if (!delimiters || !*delimiters) {
            // Without delimiters the rest is one token, as it is.
            if (count != 0 || n != copy.size() || NextToken(nullptr, " ") != nullptr)
                __builtin_trap();
        } else if (count >= pieces.size() || pieces[count] != t) {
            __builtin_trap();
        }
        Unquote(t);
        if (count < pieces.size() && delimiters && *delimiters)
            CheckUnquoted(pieces[count], t);
        count++;
        after = t + n + 1;
    }
    const size_t expected = !delimiters || !*delimiters ? (copy.empty() ? 0 : 1) : pieces.size();
    if (count != expected)
        __builtin_trap();
    free(text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    if (data[0] & 1)
        FuzzNextToken(data[0], data + 1, size - 1);
    else
        FuzzCommandLine(data + 1, size - 1);
    return 0;
}

// The argument tokenizer and the settings file.
#include "app/args.h"
#include "core/paths.h"
#include "core/state.h"
#include "platform/platform.h"

#include <string.h>

static char ArgStorage[ARG_STORAGE];               // the program path and its zero
static char CommandLineStorage[COMMAND_LINE_SIZE]; // the command line and its zero
static char SettingsStorage[256];                  // up to 255 bytes of the settings file and a zero
static char NoToken[1];                            // what unused slots point to
static char *TokenPosition;                        // where NextToken(null, ...) goes on

static int IsDelimiter(char c, const char *delimiters) { return c != 0 && strchr(delimiters, c) != nullptr; }

char *NextToken(char *text, const char *delimiters)
{
    if (text)
        TokenPosition = text;
    else
        text = TokenPosition;
    if (!text || !*text)
        return nullptr;
    if (!delimiters || !*delimiters) {
        TokenPosition = nullptr;
        return text;
    }
    while (IsDelimiter(*TokenPosition, delimiters))
        TokenPosition++;
    if (!*TokenPosition) {
        TokenPosition = nullptr;
        return nullptr;
    }
    char *start = TokenPosition;
    int quoted = 0;
    char previous = 0;
    for (char *p = start; *p; p++) {
        // An escaped quote stays literal and does not switch quoting.
        if (*p == '"' && previous != '\\')
            quoted = !quoted;
        if (!quoted && IsDelimiter(*p, delimiters)) {
            *p = 0;
            TokenPosition = p + 1;
            return start;
        }
        previous = *p;
    }
    TokenPosition = nullptr; // an unclosed quote runs to the end
    return start;
}

void Unquote(char *token)
{
    char *out = token;
    char previous = 0;
    for (const char *in = token; *in; in++) {
        char c = *in;
        if (c == '"') {
            if (previous == '\\')
                out[-1] = '"'; // the backslash already copied becomes the quote
        } else {
            *out++ = c;
        }
        previous = c;
    }
    *out = 0;
}

// Up to four tokens of text, unquoted, into slots 1 to 4; the other slots
// point to an empty text. Returns the number of tokens.
static int TakeTokens(char *text, const char *delimiters)
{
    int count = 0;
    for (char *token = NextToken(text, delimiters); token; token = NextToken(nullptr, delimiters)) {
        Unquote(token);
        ArgVector[1 + count] = token;
        if (++count == ARG_SLOTS - 1)
            break; // further tokens are ignored
    }
    for (int i = 1 + count; i < ARG_SLOTS; i++)
        ArgVector[i] = NoToken;
    return count;
}

bool TokenizeCommandLine(const char *programPath, const char *commandLine)
{
    if (!programPath)
        programPath = "";
    if (!commandLine)
        commandLine = "";
    CopyText(ArgStorage, sizeof ArgStorage, programPath);
    ArgVector[0] = ArgStorage;
    for (int i = 1; i < ARG_SLOTS; i++)
        ArgVector[i] = NoToken;
    ArgCount = 1;
    // A command line that does not fit is refused as a whole, not cut.
    if (strlen(commandLine) >= sizeof CommandLineStorage)
        return false;
    CopyText(CommandLineStorage, sizeof CommandLineStorage, commandLine);
    ArgCount = 1 + TakeTokens(CommandLineStorage, " \t");
    return true;
}

int ReadConfig(void)
{
    static const char name[] = "upgrade.cfg";
    PlatFile f = PlatOpenRead(name);
    if (!f) {
        char path[256];
        PathBesideProgram(ArgVector[0], name, path);
        f = PlatOpenRead(path);
        if (!f)
            return 0;
    }
    uint32_t got = 0;
    if (!PlatRead(f, SettingsStorage, sizeof SettingsStorage - 1, &got) || got == 0) {
        PlatClose(f);
        return 0;
    }
    if (got > sizeof SettingsStorage - 1)
        got = sizeof SettingsStorage - 1;
    SettingsStorage[got] = 0;
    // Line ends of either kind end a token: Windows editors write CR LF.
    int count = TakeTokens(SettingsStorage, " \t\r\n");
    PlatClose(f);
    ArgCount = 1 + count;
    return ArgCount;
}

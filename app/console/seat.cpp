// Every box is one line: the success box on standard output, every other
// one (errors, warnings, and the device's refusals, which the window shows
// as information) on standard error. A result is its label and the value
// ("Hardware: Tavirelo Sonder+ S/N ..."). Lines end in CR LF, as Windows
// text does. With --json standard output carries objects instead: a result
// each, a progress object per block; the success box is left to the
// outcome object, which the loader's main writes.
#include "app/console/seat.h"
#include "app/console/command_line.h"
#include "core/log.h"
#include "core/text.h"
#include "link/irda_params.h" // IrdaPeerId
#include "link/link.h"        // TRANSCEIVER_ID_SIZE

#include <stdio.h>
#include <string.h>

ConsoleStreams ConsoleIo;
int ConsoleErrorsShown;

enum { LINE_SIZE = LOG_FORMAT_SIZE + 64 }; // a label and a whole report
static char device[TRANSCEIVER_ID_SIZE];
static char errorText[LOG_FORMAT_SIZE];
static unsigned progressBlock; // the block of the last progress object, +1; 0 when none
static char progressText[64]; // the progress line as last written, "" when none is open
static size_t progressShown;  // its length on the console, for blanking a shorter one

// The results shown since the seat started over, by caption: what --verify
// compares. A report holds at most five.
enum { RESULTS_KEPT = 8, RESULT_CAPTION_SIZE = 64, RESULT_VALUE_SIZE = 128 };
struct KeptResult {
    char caption[RESULT_CAPTION_SIZE];
    char value[RESULT_VALUE_SIZE];
};
static KeptResult results[RESULTS_KEPT];
static int resultCount;

static void KeepResult(const char *caption, const char *value)
{
    int i = 0;
    while (i < resultCount && strcmp(results[i].caption, caption) != 0)
        i++;
    if (i == RESULTS_KEPT)
        return;
    if (i == resultCount)
        resultCount++;
    CopyText(results[i].caption, sizeof results[i].caption, caption);
    CopyText(results[i].value, sizeof results[i].value, value);
}

const char *ConsoleResultValue(const char *caption)
{
    for (int i = 0; i < resultCount; i++)
        if (strcmp(results[i].caption, caption) == 0)
            return results[i].value;
    return "";
}

void ConsoleWrite(int stream, const char *text, size_t length)
{
    if (ConsoleIo.write && length)
        ConsoleIo.write(stream, text, length);
}

// A blank or a control character (DEL among them).
static bool IsBlankOrControl(unsigned char c) { return c <= 32 || c == 127; }

// text as one line: white space and control characters dropped at both
// ends, and each inner run that holds a control character (a line feed, a
// tab, DEL) made one blank. Plain blanks inside stay as they are.
static void FoldLine(char *line, size_t size, const char *text)
{
    size_t n = 0;
    const unsigned char *p = (const unsigned char *)text;
    while (*p && IsBlankOrControl(*p))
        p++;
    while (*p && n + 1 < size) {
        if (!IsBlankOrControl(*p)) {
            line[n++] = (char)*p++;
            continue;
        }
        const unsigned char *run = p;
        bool control = false;
        for (; *p && IsBlankOrControl(*p); p++)
            control = control || *p != 32;
        if (!*p)
            break; // white space at the end
        if (control)
            line[n++] = ' ';
        else
            for (; run < p && n + 1 < size; run++)
                line[n++] = (char)*run;
    }
    line[n] = 0;
}

void ConsoleEndProgress(void)
{
    if (!progressText[0])
        return;
    if (ConsoleIo.outIsConsole) {
        ConsoleWrite(CONSOLE_OUT, "\r\n", 2);
    } else {
        ConsoleWrite(CONSOLE_OUT, progressText, strlen(progressText));
        ConsoleWrite(CONSOLE_OUT, "\r\n", 2);
    }
    progressText[0] = 0;
    progressShown = 0;
}

static void WriteLine(int stream, const char *prefix, const char *text)
{
    char line[LINE_SIZE];
    FoldLine(line, sizeof line, text);
    ConsoleEndProgress();
    if (prefix[0]) {
        ConsoleWrite(stream, prefix, strlen(prefix));
        if (line[0])
            ConsoleWrite(stream, " ", 1);
    }
    ConsoleWrite(stream, line, strlen(line));
    ConsoleWrite(stream, "\r\n", 2);
}

void ConsoleLine(int stream, const char *text)
{
    WriteLine(stream, "", text);
}

void ConsoleJson(JsonLine *line)
{
    size_t length = 0;
    const char *text = JsonEnd(line, &length);
    ConsoleWrite(CONSOLE_OUT, text, length);
}

void ConsoleJsonBegin(JsonLine *line, const char *kind, const char *id)
{
    JsonBegin(line, kind, id);
    if (ConsoleIo.tryNumber > 0)
        JsonNumber(line, "try", ConsoleIo.tryNumber);
}

void ConsoleSetDevice(const char *id)
{
    CopyText(device, sizeof device, id ? id : "");
}

const char *ConsoleDevice(void) { return device; }

const char *ConsoleErrorText(void) { return errorText; }

void ConsoleNoteError(const char *text)
{
    char line[LINE_SIZE];
    FoldLine(line, sizeof line, text);
    size_t used = strlen(errorText);
    if (used > 0 && used + 1 < sizeof errorText)
        errorText[used++] = '\n';
    CopyText(errorText + used, sizeof errorText - used, line);
}

int ConsoleUsageError(const char *why)
{
    ConsoleNoteError(why);
    ConsoleLine(CONSOLE_ERR, why);
    ConsoleWrite(CONSOLE_ERR, ConsoleUsage, strlen(ConsoleUsage));
    return EXIT_USAGE;
}

static int ConsoleMessageBox(const char *text, const char *, unsigned type)
{
    const unsigned icon = type & 0xF0;
    if (icon == SEAT_MB_ICONERROR)
        ConsoleErrorsShown++;
    // Nothing on the console waits for an answer: a question is taken as
    // answered with its first button.
    ConsoleNoteError(text);
    WriteLine(CONSOLE_ERR, "", text);
    return SEAT_IDOK;
}

static void ConsoleShowResult(const char *label, const char *value)
{
    // Without the "&" that marks the label's key in the window.
    char caption[64];
    size_t n = 0;
    for (const char *c = label; *c && n + 1 < sizeof caption; c++)
        if (*c != '&')
            caption[n++] = *c;
    caption[n] = 0;
    KeepResult(caption, value);
    if (!ConsoleIo.json) {
        WriteLine(CONSOLE_OUT, caption, value);
        return;
    }
    // The transceiver as the link gave it, control bytes and all, as list
    // names it. IrDA reports an empty id: its peer's own id names it.
    if (strcmp(caption, "Transceiver id:") == 0)
        ConsoleSetDevice(ReportedTransceiverId[0] ? ReportedTransceiverId : value[0] ? value : IrdaPeerId);
    if (n > 0 && caption[n - 1] == ':')
        caption[n - 1] = 0;
    JsonLine line;
    ConsoleJsonBegin(&line, "result", device);
    JsonString(&line, "label", caption);
    JsonString(&line, "value", value);
    ConsoleJson(&line);
}

// The lines of earlier results stand; a new run's come below them.
static void ConsoleClearResults(void) {}

static void ConsoleSetProgress(int position, unsigned written, unsigned total)
{
    if (ConsoleIo.json) {
        // One object per block the device has taken.
        if (progressBlock == written + 1)
            return;
        progressBlock = written + 1;
        JsonLine line;
        ConsoleJsonBegin(&line, "progress", device);
        JsonNumber(&line, "block", (long)written);
        JsonNumber(&line, "blocks", (long)total);
        JsonNumber(&line, "percent", position);
        ConsoleJson(&line);
        return;
    }
    // The line begins with the first block the device has taken.
    if (written == 0)
        return;
    char text[sizeof progressText];
    int n = snprintf(text, sizeof text, "Writing block %u of %u (%d%%)", written, total, position);
    if (n <= 0)
        return;
    if (ConsoleIo.progressLines) {
        WriteLine(CONSOLE_OUT, "", text);
        return;
    }
    memcpy(progressText, text, sizeof progressText);
    if (!ConsoleIo.outIsConsole)
        return;
    // Back to the start of the line, and blanks over what a longer text
    // before left behind.
    char line[2 * sizeof progressText + 2];
    size_t length = (size_t)n;
    line[0] = '\r';
    memcpy(line + 1, text, length);
    size_t end = 1 + length;
    for (size_t k = length; k < progressShown; k++)
        line[end++] = ' ';
    ConsoleWrite(CONSOLE_OUT, line, end);
    progressShown = length;
}

// The line of the search notice stands; nothing to take down.
static void ConsoleCloseSearchNotice(void) {}

// The one line on standard output that is no result; with --json the
// outcome object says it.
static void ConsoleShowSuccess(const char *text)
{
    if (!ConsoleIo.json)
        WriteLine(CONSOLE_OUT, "", text);
}

const UserSeat ConsoleSeat = {
    ConsoleMessageBox,        // messageBox
    ConsoleShowResult,        // showResult
    ConsoleClearResults,      // clearResults
    ConsoleSetProgress,       // setProgress
    ConsoleCloseSearchNotice, // closeSearchNotice
    ConsoleShowSuccess,       // showSuccess
};

void ResetConsoleSeat(void)
{
    progressText[0] = 0;
    progressShown = 0;
    progressBlock = 0;
    ConsoleErrorsShown = 0;
    device[0] = 0;
    errorText[0] = 0;
    resultCount = 0;
}

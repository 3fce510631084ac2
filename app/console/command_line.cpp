#include "app/console/command_line.h"
#include "app/args.h"
#include "app/console/seat.h" // CONSOLE_OUT
#include "core/state.h"
#include "core/text.h"
#include "link/listing.h"
#include "link/usb.h" // USB_SERIAL_ID_LENGTH

#include <stdio.h>
#include <string.h>

// The command forms, for a usage error and at the top of the help.
#define CONSOLE_FORMS                                                                                 \
    "Usage: plinsorc check [L=usb|bt|ble|ir] [A=device id] [--retry N] [--json] [--log FILE]\r\n"     \
    "       plinsorc upload IMAGE [L=usb|bt|ble|ir] [A=device id] [--retry N] [--verify]\r\n"     \
    "                       [--json] [--log FILE]\r\n"                                          \
    "       plinsorc check --all [L=usb|bt|ble] [--retry N] [--json] [--log FILE]\r\n"                \
    "       plinsorc upload IMAGE --all [L=usb|bt|ble] [--retry N] [--verify] [--json]\r\n"       \
    "                       [--log FILE]\r\n"                                                   \
    "       plinsorc list [L=usb|bt|ble|ir] [--json] [--log FILE]\r\n"                                \
    "       plinsorc --help\r\n"

const char ConsoleUsage[] = CONSOLE_FORMS;

const char ConsoleHelp[] =
    "PLINSOR " PLINSOR_VERSION ", the firmware loader for Tavirelo measurement devices, on the command line.\r\n"
    "\r\n"
    CONSOLE_FORMS
    "\r\n"
    "  check       reads the device's model, serial number, bootloader and firmware\r\n"
    "  upload      writes IMAGE (.bin) to the device and starts it\r\n"
    "  list        lists what the loader could talk to, one line each, in the\r\n"
    "              order it would try them: USB transceivers (serial number,\r\n"
    "              description, \"in use\" when another program holds one),\r\n"
    "              known Bluetooth devices, Bluetooth LE devices that offer the\r\n"
    "              streaming service, IrDA devices in range; without L= every\r\n"
    "              link this Windows offers\r\n"
    "  L=          the link: usb, bt (Bluetooth, the default), ble (Bluetooth LE,\r\n"
    "              Windows 8.1 or later) or ir (IrDA)\r\n"
    "  A=          the device id: for USB the transceiver's serial number or its\r\n"
    "              description (default " DEFAULT_DEVICE_ID "), for Bluetooth the\r\n"
    "              device's address or name; IrDA takes none\r\n"
    "  --all       checks or updates every device that list shows for the link,\r\n"
    "              all at once, one loader each; their lines come prefixed by\r\n"
    "              the device id, then one summary line each; each keeps its\r\n"
    "              own log beside the log (FILE-ID.log, upgrade-ID.log)\r\n"
    "  --retry N   a try that failed in a way that may pass next time (a lost\r\n"
    "              link, a device not answering, cannot connect, a block the\r\n"
    "              line garbled) is made again, up to N more times (0 to 99);\r\n"
    "              each try is a run of its own in the log, and \"Try 2 of 3\"\r\n"
    "              on standard error; the exit code is the last try's\r\n"
    "  --verify    after a successful upload, a check of the device: it must\r\n"
    "              report the image's name and version as its firmware, else\r\n"
    "              exit code 8 (an image of the same name and version as the\r\n"
    "              old firmware cannot be told apart from it)\r\n"
    "  --json      standard output carries JSON lines only, one object each, its\r\n"
    "              \"kind\" (device, result, progress, summary, outcome) and\r\n"
    "              \"device\" first; the last, outcome, holds \"exit\" and, after\r\n"
    "              a failure, \"error\"; every line plain ASCII, the escaping\r\n"
    "              rule in the README\r\n"
    "  --log FILE  the log goes to FILE instead of the shared upgrade.log, for\r\n"
    "              several loaders at once; without it a log in use by another\r\n"
    "              loader is left alone and the run goes on without one\r\n"
    "\r\n"
    "Results and the success line go to standard output; errors, the device's\r\n"
    "refusals and notices (the Bluetooth search) to standard error. Exit codes:\r\n"
    "  0  success; for list, the list was read (it may be empty)\r\n"
    "  2  usage error: a wrong command line, a link this Windows does not offer,\r\n"
    "     or a Windows older than XP\r\n"
    "  4  the image file was refused\r\n"
    "  5  cannot connect: no transceiver or no device found; for list, the\r\n"
    "     link's library is missing\r\n"
    "  6  the run failed after connecting: the device refused, the link was lost,\r\n"
    "     or the device did not answer\r\n"
    "  7  interrupted: Ctrl+C, or the console was closed\r\n"
    "  8  --verify: uploaded, but the device does not report the image as its\r\n"
    "     firmware\r\n"
    "With --all the exit code is the worst of the devices' codes: 0, 2, 4, 5, 6,\r\n"
    "8, 7 from best to worst, any code not listed here (the loader itself\r\n"
    "failed) worse still.\r\n";

const char *SkipProgramName(const char *commandLine)
{
    const char *p = commandLine ? commandLine : "";
    if (*p == '"') {
        for (p++; *p && *p != '"'; p++)
            ;
        if (*p == '"')
            p++;
    } else {
        // Without the cast, bytes above 127 would be negative where char is signed and would end
        // the name early.
        while ((unsigned char)*p > ' ')
            p++;
    }
    while (*p && (unsigned char)*p <= ' ')
        p++;
    // With nothing after the name this is the ending zero, so the caller gets an empty text, not
    // null.
    return p;
}

// An L=, A= or D= token: an option, never an image path.
static bool IsOptionToken(const char *token)
{
    return HasPrefixNoCase(token, "L=") || HasPrefixNoCase(token, "A=") || HasPrefixNoCase(token, "D=");
}

// The line is refused: why, then the rest of the line read for --json
// alone, so that the outcome of the refusal comes as a JSON line too.
static bool Refuse(ConsoleCommand *command, const char *what, const char *token)
{
    snprintf(command->error, sizeof command->error, "%s%s%s.", what, token ? ": " : "", token ? token : "");
    for (char *rest = NextToken(nullptr, " \t"); rest; rest = NextToken(nullptr, " \t")) {
        Unquote(rest);
        if (strcmp(rest, "--json") == 0)
            command->json = true;
    }
    return false;
}

// N of --retry: decimal digits, 0 to CONSOLE_RETRY_MAX.
static bool ReadRetryCount(const char *text, int *count)
{
    int n = 0;
    for (const char *c = text; *c; c++) {
        if (*c < '0' || *c > '9' || n > CONSOLE_RETRY_MAX)
            return false;
        n = n * 10 + (*c - '0');
    }
    if (!text[0] || n > CONSOLE_RETRY_MAX)
        return false;
    *count = n;
    return true;
}

bool ParseConsoleLine(char *line, ConsoleCommand *command)
{
    command->kind = -1;
    command->logPath = nullptr;
    command->json = false;
    command->all = false;
    command->retries = -1;
    command->verify = false;
    command->progressLines = false;
    command->optionCount = 0;
    command->error[0] = 0;
    bool help = false;
    char *rest[ARG_SLOTS];
    int restCount = 0;
    for (char *token = NextToken(line, " \t"); token; token = NextToken(nullptr, " \t")) {
        Unquote(token);
        if (strlen(token) >= FIRMWARE_PATH_SIZE)
            return Refuse(command, "An argument is longer than 255 characters", nullptr);
        if (strcmp(token, "--help") == 0 || strcmp(token, "-h") == 0 || strcmp(token, "/?") == 0) {
            help = true;
        } else if (strcmp(token, "--log") == 0) {
            char *file = NextToken(nullptr, " \t");
            if (!file)
                return Refuse(command, "--log needs a file name", nullptr);
            Unquote(file);
            if (!file[0] || strlen(file) >= FIRMWARE_PATH_SIZE)
                return Refuse(command, "--log needs a file name of at most 255 characters", nullptr);
            command->logPath = file;
        } else if (strcmp(token, "--json") == 0) {
            command->json = true;
        } else if (strcmp(token, "--all") == 0) {
            command->all = true;
        } else if (strcmp(token, "--retry") == 0) {
            char *count = NextToken(nullptr, " \t");
            if (count)
                Unquote(count);
            if (!count || !ReadRetryCount(count, &command->retries))
                return Refuse(command, "--retry needs the number of tries after the first, 0 to 99", nullptr);
        } else if (strcmp(token, "--verify") == 0) {
            command->verify = true;
        } else if (strcmp(token, "--progress-lines") == 0) {
            command->progressLines = true;
        } else if (command->kind < 0) {
            if (SameNoCase(token, "check"))
                command->kind = CONSOLE_CHECK;
            else if (SameNoCase(token, "upload"))
                command->kind = CONSOLE_UPLOAD;
            else if (SameNoCase(token, "list"))
                command->kind = CONSOLE_LIST;
            else if (token[0] == '-')
                return Refuse(command, "Unknown option", token);
            else
                return Refuse(command, "Unknown command", token);
        } else if (token[0] == '-' && token[1] == '-') {
            return Refuse(command, "Unknown option", token);
        } else {
            // The image and at most three options: L=, A= and D=.
            if (restCount == ARG_SLOTS - 1)
                return Refuse(command, "Too many arguments", token);
            rest[restCount++] = token;
        }
    }
    if (help) {
        command->kind = CONSOLE_HELP;
        return true;
    }
    if (command->kind < 0)
        return Refuse(command, "No command given", nullptr);
    if (command->kind == CONSOLE_LIST && command->retries >= 0)
        return Refuse(command, "--retry goes with check and upload, not with list", nullptr);
    if (command->kind != CONSOLE_UPLOAD && command->verify)
        return Refuse(command, "--verify goes with upload", nullptr);
    if (command->kind == CONSOLE_LIST) {
        if (command->all)
            return Refuse(command, "--all goes with check and upload, not with list", nullptr);
        for (int i = 0; i < restCount; i++)
            if (!HasPrefixNoCase(rest[i], "L="))
                return Refuse(command, "List takes no argument but L=", rest[i]);
    }
    if (command->kind == CONSOLE_UPLOAD && (restCount == 0 || !rest[0][0] || IsOptionToken(rest[0])))
        return Refuse(command, "Upload needs an IMAGE", nullptr);
    if (command->all)
        for (int i = 0; i < restCount; i++)
            if (HasPrefixNoCase(rest[i], "A="))
                return Refuse(command, "--all picks the devices itself and takes no A=", rest[i]);

    enum { ROOM = ARG_SLOTS - 1 };
    int slot = 0;
    int from = 0;
    if (command->kind != CONSOLE_UPLOAD)
        command->options[slot++] = "";
    else
        command->options[slot++] = rest[from++];
    if (restCount - from > ROOM - slot)
        return Refuse(command, "Too many arguments", rest[ROOM - slot + from]);
    for (; from < restCount; from++)
        command->options[slot++] = rest[from];
    command->optionCount = slot;
    for (; slot < ROOM; slot++)
        command->options[slot] = "";
    return true;
}

bool AppendArgument(char *line, size_t size, const char *prefix, const char *value)
{
    bool quote = false;
    size_t need = strlen(line) + 1 + strlen(prefix);
    for (const char *c = value; *c; c++) {
        if (*c == ' ' || *c == '\t' || *c == '"')
            quote = true;
        if (*c == '\\' && c[1] == '"')
            return false;
        need += *c == '"' ? 2 : 1;
    }
    const size_t length = strlen(value);
    if (quote && length > 0 && value[length - 1] == '\\')
        return false;
    if (quote)
        need += 2;
    if (need + 1 > size)
        return false;
    char *out = line + strlen(line);
    *out++ = ' ';
    if (quote)
        *out++ = '"';
    for (const char *c = prefix; *c; c++)
        *out++ = *c;
    for (const char *c = value; *c; c++) {
        if (*c == '"')
            *out++ = '\\';
        *out++ = *c;
    }
    if (quote)
        *out++ = '"';
    *out = 0;
    return true;
}

void DeviceLogPath(char *path, size_t size, const char *base, const char *id)
{
    if (size == 0)
        return;
    // The extension: after the last dot of the file name, not of a folder.
    const char *name = base;
    for (const char *c = base; *c; c++)
        if (*c == '\\' || *c == '/' || *c == ':')
            name = c + 1;
    const char *dot = strrchr(name, '.');
    // Counted from base, not name, so the folder stays in the path. "C:\logs.d\run" has no dot in
    // its file name: the stem is all of it and ".log" is added.
    const size_t stem = dot ? (size_t)(dot - base) : strlen(base);
    const char *extension = dot ? dot : ".log";
    char part[80]; // a device id: 63 characters at most
    size_t n = 0;
    for (const char *c = id; *c && n + 1 < sizeof part; c++)
        part[n++] = (unsigned char)*c < ' ' || strchr("\\/:*?\"<>|", *c) ? '_' : *c;
    part[n] = 0;
    snprintf(path, size, "%.*s-%s%s", (int)stem, base, part, extension);
}

unsigned ExitCodeRank(unsigned long code)
{
    switch (code) {
    case EXIT_OK: return 0;
    case EXIT_USAGE: return 1;
    case EXIT_IMAGE_REFUSED: return 2;
    case EXIT_NO_CONNECTION: return 3;
    case EXIT_RUN_FAILED: return 4;
    case EXIT_NOT_VERIFIED: return 5;
    case EXIT_INTERRUPTED: return 6;
    default: return 7;
    }
}

const char *ExitCodeMeaning(unsigned long code)
{
    switch (code) {
    case EXIT_OK: return "success";
    case EXIT_USAGE: return "usage error";
    case EXIT_IMAGE_REFUSED: return "image file refused";
    case EXIT_NO_CONNECTION: return "cannot connect";
    case EXIT_RUN_FAILED: return "the run failed";
    case EXIT_INTERRUPTED: return "interrupted";
    case EXIT_NOT_VERIFIED: return "not verified";
    default: return "the loader failed";
    }
}

void DeviceOutcome(char *line, size_t size, const char *id, const char *what, unsigned long code)
{
    if (code <= 255)
        snprintf(line, size, "%s: %s (exit %lu)", id, what, code);
    else
        snprintf(line, size, "%s: %s (exit 0x%08lX)", id, what, code);
}

unsigned long WorseExitCode(unsigned long a, unsigned long b)
{
    return ExitCodeRank(b) > ExitCodeRank(a) ? b : a;
}

unsigned long ChildExitCode(unsigned long status)
{
    const unsigned long controlCExit = 0xC000013AUL; // STATUS_CONTROL_C_EXIT
    return status == controlCExit ? (unsigned long)EXIT_INTERRUPTED : status;
}

bool BatchCanName(LinkType link, const char *id)
{
    return link != LINK_USB || strlen(id) == USB_SERIAL_ID_LENGTH;
}

size_t BatchLine(char *line, size_t size, const char *id, bool json, int stream, const char *text, size_t length)
{
    if (size < 3)
        return 0;
    size_t n = 0;
    if (!(json && stream == CONSOLE_OUT)) {
        n = (size_t)snprintf(line, size, "%s: ", id);
        if (n >= size)
            n = 0;
    }
    if (length > size - n - 2)
        length = size - n - 2;
    memcpy(line + n, text, length);
    n += length;
    if (length == 0 || text[length - 1] != '\n') {
        line[n++] = '\r';
        line[n++] = '\n';
    }
    return n;
}

const char *ListFailureText(LinkType link, int result)
{
    if (result == LIST_NO_WINSOCK)
        return "Cannot init communication library.";
    if (result == LIST_NO_LIBRARY) {
        switch (link) {
        case LINK_USB: return "Cannot load library FTD2XX.dll.";
        case LINK_BLE: return "Cannot load library BluetoothAPIs.dll.";
        case LINK_IRDA: return "This system offers no IrDA.";
        default: return "Cannot init communication library.";
        }
    }
    switch (link) {
    case LINK_USB: return "The USB device list cannot be read.";
    case LINK_BLE: return "The Bluetooth LE device search failed.";
    case LINK_IRDA: return "The IrDA device search failed.";
    default: return "The Bluetooth device search failed.";
    }
}

void LiveProgressLine(char *line, size_t size, const char *const ids[], const char *const states[], int count)
{
    if (size == 0)
        return;
    line[0] = 0;
    size_t n = 0;
    for (int i = 0; i < count; i++) {
        const char *open = strrchr(states[i], '(');
        const char *percent = open ? strchr(open, '%') : nullptr;
        if (!percent)
            continue;
        const int written =
            snprintf(line + n, size - n, "%s%s %.*s", n ? " | " : "", ids[i], (int)(percent - open), open + 1);
        if (written < 0 || (size_t)written >= size - n) {
            line[n] = 0; // the whole entry, or none of it
            return;
        }
        n += (size_t)written;
    }
}

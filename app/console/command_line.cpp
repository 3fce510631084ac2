#include "app/console/command_line.h"
#include "app/args.h"
#include "core/state.h"
#include "core/text.h"

#include <stdio.h>
#include <string.h>

// The command forms, for a usage error and at the top of the help.
#define CONSOLE_FORMS                                                               \
    "Usage: plinsorc check [L=usb|bt|ble|ir] [A=device id] [--log FILE]\r\n"        \
    "       plinsorc upload IMAGE [L=usb|bt|ble|ir] [A=device id] [--log FILE]\r\n" \
    "       plinsorc --help\r\n"

const char ConsoleUsage[] = CONSOLE_FORMS;

const char ConsoleHelp[] =
    "PLINSOR " PLINSOR_VERSION ", the firmware loader for Tavirelo measurement devices, on the command line.\r\n"
    "\r\n"
    CONSOLE_FORMS
    "\r\n"
    "  check       reads the device's model, serial number, bootloader and firmware\r\n"
    "  upload      writes IMAGE (.bin) to the device and starts it\r\n"
    "  L=          the link: usb, bt (Bluetooth, the default), ble (Bluetooth LE,\r\n"
    "              Windows 8.1 or later) or ir (IrDA)\r\n"
    "  A=          the device id: for USB the transceiver's serial number or its\r\n"
    "              description (default " DEFAULT_DEVICE_ID "), for Bluetooth the\r\n"
    "              device's address or name; IrDA takes none\r\n"
    "  --log FILE  the log goes to FILE instead of the shared upgrade.log, for\r\n"
    "              several loaders at once; without it a log in use by another\r\n"
    "              loader is left alone and the run goes on without one\r\n"
    "\r\n"
    "Results go to standard output, errors to standard error. Exit codes:\r\n"
    "  0  success\r\n"
    "  2  usage error: a wrong command line, or a link this Windows does not offer\r\n"
    "  4  the image file was refused\r\n"
    "  5  cannot connect: no transceiver or no device found\r\n"
    "  6  the run failed after connecting: the device refused, the link was lost,\r\n"
    "     or the device did not answer\r\n"
    "  7  interrupted: Ctrl+C, or the console was closed\r\n";

const char *SkipProgramName(const char *commandLine)
{
    const char *p = commandLine ? commandLine : "";
    if (*p == '"') {
        for (p++; *p && *p != '"'; p++)
            ;
        if (*p == '"')
            p++;
    } else {
        while ((unsigned char)*p > ' ')
            p++;
    }
    while (*p && (unsigned char)*p <= ' ')
        p++;
    return p;
}

static bool Refuse(ConsoleCommand *command, const char *what, const char *token)
{
    snprintf(command->error, sizeof command->error, "%s%s%s", what, token ? ": " : "", token ? token : "");
    return false;
}

bool ParseConsoleLine(char *line, ConsoleCommand *command)
{
    command->kind = -1;
    command->logPath = nullptr;
    command->optionCount = 0;
    command->error[0] = 0;
    bool help = false;
    char *rest[ARG_SLOTS];
    int restCount = 0;
    for (char *token = NextToken(line, " \t"); token; token = NextToken(nullptr, " \t")) {
        Unquote(token);
        if (strlen(token) >= FIRMWARE_PATH_SIZE)
            return Refuse(command, "an argument is longer than 255 characters", nullptr);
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
        } else if (command->kind < 0) {
            if (SameNoCase(token, "check"))
                command->kind = CONSOLE_CHECK;
            else if (SameNoCase(token, "upload"))
                command->kind = CONSOLE_UPLOAD;
            else if (token[0] == '-')
                return Refuse(command, "unknown option", token);
            else
                return Refuse(command, "unknown command", token);
        } else if (token[0] == '-' && token[1] == '-') {
            return Refuse(command, "unknown option", token);
        } else {
            // The image and at most three options: L=, A= and D=.
            if (restCount == ARG_SLOTS - 1)
                return Refuse(command, "too many arguments", token);
            rest[restCount++] = token;
        }
    }
    if (help) {
        command->kind = CONSOLE_HELP;
        return true;
    }
    if (command->kind < 0)
        return Refuse(command, "no command given", nullptr);

    enum { ROOM = ARG_SLOTS - 1 };
    int slot = 0;
    int from = 0;
    if (command->kind == CONSOLE_CHECK)
        command->options[slot++] = "";
    else if (restCount > 0)
        command->options[slot++] = rest[from++];
    if (restCount - from > ROOM - slot)
        return Refuse(command, "too many arguments", rest[ROOM - slot + from]);
    for (; from < restCount; from++)
        command->options[slot++] = rest[from];
    command->optionCount = slot;
    for (; slot < ROOM; slot++)
        command->options[slot] = "";
    return true;
}

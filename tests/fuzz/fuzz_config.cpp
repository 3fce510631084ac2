// The settings file: arbitrary bytes as "upgrade.cfg", served from memory,
// through ReadConfig and then ApplyOptions, as start-up does when the
// command line is empty.
//
// Byte 0: bit 0 the file lies beside the program instead of in the current
// folder; bit 1 its read fails; bits 2-5 the Windows version class (0-15,
// Bluetooth LE needs 12). The rest is the file.
// Checks: ReadConfig's answer and ArgCount agree with the file's tokens (of
// its first 255 bytes, four at most), each token relates to its piece of the
// file as unquoting demands, the program path is untouched; after
// ApplyOptions the link, the device id and the image path are those the
// tokens ask for, every report is one of the known texts, and the texts stay
// terminated inside their buffers.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/args.h"
#include "app/startup.h"
#include "core/log.h"
#include "core/state.h"
#include "platform/platform.h"

namespace {

#define HARNESS __attribute__((no_sanitize("coverage")))

const char Program[] = "C:\\prog\\plinsor.exe";
const char Beside[] = "C:\\prog\\upgrade.cfg";
bool RealFileHere; // a real upgrade.cfg here would be read before the one beside

std::vector<std::string> Reports;
void Route(const char *text) { Reports.push_back(text); }

HARNESS bool IsDelimiter(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The file's pieces before unquoting (see fuzz_args.cpp): runs of
// non-delimiters, delimiters counting as text inside quotes.
HARNESS std::vector<std::string> Pieces(const std::string &text)
{
    std::vector<std::string> pieces;
    size_t i = 0;
    const size_t n = text.size();
    while (pieces.size() < ARG_SLOTS - 1) {
        while (i < n && IsDelimiter(text[i]))
            i++;
        if (i == n)
            break;
        const size_t start = i;
        bool quoted = false;
        for (; i < n; i++) {
            if (text[i] == '"' && (i == start || text[i - 1] != '\\'))
                quoted = !quoted;
            else if (!quoted && IsDelimiter(text[i]))
                break;
        }
        pieces.push_back(text.substr(start, i - start));
    }
    return pieces;
}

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

HARNESS bool Terminated(const char *text, size_t size) { return memchr(text, 0, size) != nullptr; }

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    RealFileHere = access("upgrade.cfg", F_OK) == 0;
    ReportRoute = Route;
    return 0;
}

extern "C" HARNESS int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t mode = data[0];
    const bool beside = mode & 1, fails = mode & 2;
    if (beside && RealFileHere)
        return 0;
    std::vector<uint8_t> file(data + 1, data + size);
    const PlatMemoryFile served = {beside ? Beside : "upgrade.cfg", file.data(), file.size(), fails ? 0u : PLAT_READS_UNLIMITED};
    PlatServeFromMemory(&served);

    // Start-up's state before the file: the command line was empty.
    TokenizeCommandLine(Program, "");
    OsVersionCode = (mode >> 2) & 15;
    SelectedLinkType = LINK_BT;
    LinkFixed = 0;
    CopyText(DeviceId, sizeof DeviceId, DefaultDeviceId);
    FirmwarePath[0] = 0;
    Reports.clear();

    const int result = ReadConfig();
    if (PlatServeFromMemory(nullptr) != 0)
        __builtin_trap(); // the file was left open

    // The first 255 bytes count, up to a zero byte among them.
    const std::string whole(file.begin(), file.end());
    const std::string text = whole.substr(0, strnlen(whole.c_str(), whole.size() < 255 ? whole.size() : 255));
    const std::vector<std::string> pieces = Pieces(text);
    if (fails || file.empty()) {
        if (result != 0 || ArgCount != 1)
            __builtin_trap();
    } else if (result != 1 + (int)pieces.size() || ArgCount != result) {
        __builtin_trap();
    }
    if (strcmp(ArgVector[0], Program) != 0)
        __builtin_trap();
    for (int i = 1; i < ArgCount; i++)
        CheckUnquoted(pieces[i - 1], ArgVector[i]);
    for (int i = ArgCount; i < ARG_SLOTS; i++)
        if (!ArgVector[i] || ArgVector[i][0])
            __builtin_trap();
    if (!result)
        return 0;

    // What the tokens ask for, worked out apart from ApplyOptions.
    static const char *const Links[] = {"ir", "bt", "usb", "ble"};
    int link = -1;
    std::string device = DefaultDeviceId, image;
    std::vector<std::string> expected;
    for (int j = 1; j < ArgCount; j++) {
        const char *t = ArgVector[j];
        if (strncasecmp(t, "L=", 2) == 0) {
            int found = -1;
            for (int k = 0; k < 4; k++)
                if (strcasecmp(t + 2, Links[k]) == 0)
                    found = k;
            if (found < 0)
                expected.push_back("!Unknown link type.\n");
            else
                link = found;
            if (found == LINK_BLE && OsVersionCode < OS_CODE_BLE_MIN)
                expected.push_back("!Bluetooth Low Energy (BLE) is not supported below Windows 8.1.\n");
        } else if (strncasecmp(t, "A=", 2) == 0) {
            device = std::string(t + 2).substr(0, DEVICE_ID_SIZE - 1);
        } else if (strncasecmp(t, "D=", 2) == 0) {
        } else if (j == 1) {
            image = std::string(t).substr(0, FIRMWARE_PATH_SIZE - 1);
        } else {
            expected.push_back(std::string("!Unknown argument: ") + t + ".\n");
        }
    }
    if (link == LINK_IRDA)
        device.clear();

    ApplyOptions(ArgVector + 1, ArgCount - 1);
    if (!Terminated(DeviceId, sizeof DeviceId) || !Terminated(FirmwarePath, sizeof FirmwarePath))
        __builtin_trap();
    if (LinkFixed != (link >= 0) || (link >= 0 && SelectedLinkType != link) || (link < 0 && SelectedLinkType != LINK_BT))
        __builtin_trap();
    if (device != DeviceId || image != FirmwarePath || Reports != expected)
        __builtin_trap();
    return 0;
}

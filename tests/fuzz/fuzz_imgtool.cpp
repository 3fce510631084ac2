// imgtool inspect on arbitrary files, against the loader on the same bytes.
// Bit 0 of the first byte asks for the length field and the checksum to be
// made consistent with the file, so that the valid path is reached as well.
//
// Checks: the verdict and the error number are the loader's; the report
// holds no control character but its line ends, whatever the name's bytes;
// the name it quotes reads back, escapes undone, as the header's name; and
// it says whether the name ends inside its field.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/log.h"
#include "core/state.h"
#include "platform/platform.h"
#include "protocol/image.h"
#include "tools/imgtool/imgtool.h"

namespace {

#define HARNESS __attribute__((no_sanitize("coverage")))

const char Path[] = "C:\\images\\inspected.bin";
int LoaderError; // the loader's "Firmware file error (n)", 0 none

void Route(const char *text)
{
    static const char prefix[] = "!Firmware file error (";
    const size_t p = sizeof prefix - 1;
    LoaderError = strncmp(text, prefix, p) == 0 && text[p] >= '0' && text[p] <= '9' ? text[p] - '0' : -1;
}

uint16_t CrcTable[256];

HARNESS void MakeCrcTable(void)
{
    for (unsigned i = 0; i < 256; i++) {
        uint16_t c = (uint16_t)i;
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? (uint16_t)((c >> 1) ^ 0x8408) : (uint16_t)(c >> 1);
        CrcTable[i] = c;
    }
}

__attribute__((no_sanitize("address", "coverage"))) uint16_t Crc(const uint8_t *p, size_t n)
{
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < n; i++)
        crc = (uint16_t)((crc >> 8) ^ CrcTable[(crc ^ p[i]) & 0xFF]);
    return crc;
}

HARNESS int Hex(char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1; }

// The report's name line read back: the quoted text with \xHH undone, and
// what follows the closing quote. False when it is not there or malformed.
HARNESS bool ReadName(const std::string &report, std::string *name, std::string *after)
{
    static const char key[] = "\nname:      \"";
    size_t at = report.find(key);
    if (at == std::string::npos)
        return false;
    at += sizeof key - 1;
    name->clear();
    for (;;) {
        if (at >= report.size())
            return false;
        const char c = report[at];
        if (c == '"')
            break; // a quote of the name itself is always escaped
        if (c == '\\') {
            if (at + 3 >= report.size() || report[at + 1] != 'x' || Hex(report[at + 2]) < 0 || Hex(report[at + 3]) < 0)
                return false;
            *name += (char)(Hex(report[at + 2]) * 16 + Hex(report[at + 3]));
            at += 4;
            continue;
        }
        *name += c;
        at++;
    }
    const size_t end = report.find('\n', at);
    *after = report.substr(at, end == std::string::npos ? std::string::npos : end - at);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    ReportRoute = Route;
    MakeCrcTable();
    return 0;
}

extern "C" HARNESS int LLVMFuzzerTestOneInput(const uint8_t *input, size_t n)
{
    std::vector<uint8_t> file(input, input + n);
    if (n >= IMG_HEADER_SIZE && (input[0] & 1)) {
        const size_t image = n - 2;
        file[80] = (uint8_t)image;
        file[81] = (uint8_t)(image >> 8);
        if (image % IMG_BLOCK == 0 && image <= 0xFFFF) {
            const uint16_t crc = Crc(file.data(), image);
            file[image] = (uint8_t)crc;
            file[image + 1] = (uint8_t)(crc >> 8);
        }
    }

    // imgtool reads at most one byte more than the largest image, to know
    // that a file goes on.
    const size_t cap = IMG_MAX_FILE + 1;
    const int more = n > cap;
    const size_t size = more ? cap : n;
    uint8_t *bytes = (uint8_t *)malloc(size ? size : 1); // exact: ASan sees a read beyond
    if (size)
        memcpy(bytes, file.data(), size);
    char *text = nullptr;
    size_t textSize = 0;
    FILE *out = open_memstream(&text, &textSize);
    const int exitCode = InspectImage(Path, bytes, size, more, out);
    fclose(out);
    const std::string report(text, textSize);
    free(text);
    free(bytes);

    // The loader on the whole file.
    const PlatMemoryFile served = {Path, file.data(), file.size(), PLAT_READS_UNLIMITED};
    PlatServeFromMemory(&served);
    CopyText(FirmwarePath, sizeof FirmwarePath, Path);
    LoaderError = 0;
    const int opened = OpenFirmware("C:\\nowhere\\plinsor.exe");
    CloseFirmware();
    if (PlatServeFromMemory(nullptr) != 0)
        __builtin_trap();

    if (exitCode != (opened == 0 ? 0 : 1))
        __builtin_trap();
    for (unsigned char c : report)
        if ((c < 0x20 && c != '\n') || c == 0x7F)
            __builtin_trap(); // a name's byte reached the terminal as it is
    if (report.empty() || report.back() != '\n')
        __builtin_trap();
    const size_t last = report.rfind('\n', report.size() - 2);
    const std::string verdict = report.substr(last == std::string::npos ? 0 : last + 1);
    char expected[32];
    if (opened == 0)
        snprintf(expected, sizeof expected, "CRC good\n");
    else
        snprintf(expected, sizeof expected, "Firmware file error (%d): ", LoaderError);
    if (verdict.compare(0, strlen(expected), expected) != 0)
        __builtin_trap();

    std::string name, after;
    const bool hasName = ReadName(report, &name, &after);
    if (hasName != (size >= IMG_HEADER_SIZE))
        __builtin_trap();
    if (hasName) {
        const char *field = (const char *)file.data() + 3;
        const size_t length = strnlen(field, IMG_NAME_FIELD);
        if (name != std::string(field, length))
            __builtin_trap();
        if (after != (length < IMG_NAME_FIELD ? "\"" : "\" (not terminated within its 76 bytes)"))
            __builtin_trap();
    }
    return 0;
}

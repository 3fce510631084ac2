// The imgtool command line. Files are read whole into fixed buffers (an image
// is at most 65 026 bytes); output goes to "<out>.part" and is renamed over
// <out> only once it has been written and closed, so a failure never leaves
// a partial image behind.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "tools/imgtool/imgtool.h"

namespace {

// The limits in this text (512, 127, 75) are typed out by hand, so a change to the IMG_ constants
// has to be repeated here. A usage error sends the text to err, while --help sends it to out.
const char kUsage[] =
    "usage: imgtool pack --version A.B.C --name NAME [--attribute N] RAW OUT\n"
    "       imgtool inspect IMAGE\n"
    "\n"
    "pack     writes RAW behind an image header, pads it with 0xFF to whole\n"
    "         512-byte blocks (at most 127) and appends the CRC-16/MCRF4XX.\n"
    "         NAME: at most 75 characters; N: 0-255, decimal or 0x hex.\n"
    "inspect  prints the header and says whether the loader accepts IMAGE.\n"
    "exit:    0 success, 1 bad input or image, 2 usage\n";

// One spare byte tells a file that is too long from one that just fits.
uint8_t InBuf[IMG_MAX_FILE + 1];
// Holds the finished file, CRC included, before any output file is opened: 127 * 512 + 2 = 65026
// bytes.
uint8_t OutBuf[IMG_MAX_FILE];

// Returns the exit code 2, so that a caller can report and leave in one statement. With `what`
// null only the usage text is printed.
int Usage(FILE *err, const char *what, const char *arg)
{
    if (what)
        fprintf(err, "imgtool: %s%s%s\n", what, arg ? ": " : "", arg ? arg : "");
    fputs(kUsage, err);
    return 2;
}

// Inspect needs the two failures apart: a failed read is reported as a loader error, a failed open
// is not. Pack treats both alike.
enum { READ_OK, READ_NO_OPEN, READ_FAILED };

// Reads up to `cap` bytes of `path`; *more is set when the file goes on.
// On failure it says why.
int ReadUpTo(const char *path, uint8_t *buf, size_t cap, size_t *got, int *more, FILE *err)
{
    FILE *f = fopen(path, "rb");
    if (!f) {
        fprintf(err, "imgtool: cannot open %s: %s\n", path, strerror(errno));
        return READ_NO_OPEN;
    }
    *got = fread(buf, 1, cap, f);
    // Only a full buffer leaves open whether the file goes on, so one more byte is tried. A file
    // of exactly `cap` bytes gives EOF here and *more becomes 0.
    int extra = *got == cap ? fgetc(f) : EOF;
    // Covers both fread and fgetc, since either can end early through an error. The flag and errno
    // are taken before fclose, which ends the stream and may change errno.
    int failed = ferror(f);
    int saved = errno;
    fclose(f);
    if (failed) {
        fprintf(err, "imgtool: cannot read %s: %s\n", path, strerror(saved));
        return READ_FAILED;
    }
    *more = extra != EOF;
    return READ_OK;
}

// Decimal 0-255, or 0x followed by one or two hex digits.
int ParseAttribute(const char *text, uint8_t *value)
{
    // Only the 0x prefix selects hex; a leading zero does not mean octal, so "010" is 10.
    int hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char *p = hex ? text + 2 : text;
    unsigned v = 0;
    int digits = 0;
    for (; *p; p++, digits++) {
        unsigned d;
        if (*p >= '0' && *p <= '9')
            d = (unsigned)(*p - '0');
        else if (hex && *p >= 'a' && *p <= 'f')
            d = (unsigned)(*p - 'a' + 10);
        else if (hex && *p >= 'A' && *p <= 'F')
            d = (unsigned)(*p - 'A' + 10);
        else
            return 0;
        v = v * (hex ? 16 : 10) + d;
        // Tested after each digit, so v is at most 255 when the next one is added and cannot
        // overflow however long the text is. "0x1F" gives 1, then 1 * 16 + 15 = 31; "256" gives 2,
        // 25, 256 and is refused.
        if (v > 255)
            return 0;
    }
    // Refuses an empty text and a bare "0x", which would otherwise pass as 0.
    if (digits == 0)
        return 0;
    *value = (uint8_t)v;
    return 1;
}

int WriteImage(const char *path, const uint8_t *data, size_t n, FILE *err)
{
    char part[4096];
    // snprintf returns the length it needed, so a result of sizeof part or more means the path was
    // cut and would name some other file.
    if ((size_t)snprintf(part, sizeof part, "%s.part", path) >= sizeof part) {
        fprintf(err, "imgtool: output path too long: %s\n", path);
        return 0;
    }
    FILE *f = fopen(part, "wb");
    if (!f) {
        fprintf(err, "imgtool: cannot create %s: %s\n", part, strerror(errno));
        return 0;
    }
    int ok = fwrite(data, 1, n, f) == n;
    int saved = errno;
    // fclose runs whether or not the write succeeded. Its error is kept only when the write was
    // good, so the first cause is the one reported.
    if (fclose(f) != 0 && ok) { // a full disk may only show here
        ok = 0;
        saved = errno;
    }
    if (!ok)
        fprintf(err, "imgtool: cannot write %s: %s\n", part, strerror(saved));
    else if (!(ok = ReplaceFileWith(part, path)))
        fprintf(err, "imgtool: cannot replace %s with %s\n", path, part);
    // Reached after a failed write and after a failed replace; in both cases the part file is of
    // no further use.
    if (!ok)
        remove(part);
    return ok;
}

// `argv` starts after the word "pack". The whole command line is checked first (exit 2), then the
// values and the input (exit 1), and OUT is touched last.
int Pack(int argc, char **argv, FILE *out, FILE *err)
{
    // Null means "not given", which serves both the check for repeated options and the one for
    // required options.
    const char *version = nullptr, *name = nullptr, *attribute = nullptr;
    const char *files[2];
    int nfiles = 0, optionsDone = 0;
    for (int i = 0; i < argc; i++) {
        const char *a = argv[i];
        const char **slot = nullptr;
        if (!optionsDone && strcmp(a, "--") == 0) {
            optionsDone = 1;
            continue;
        }
        // A single dash does not make an option, so "-x" is a file name. After "--" even a name
        // that starts with two dashes is one.
        if (!optionsDone && a[0] == '-' && a[1] == '-') {
            if (strcmp(a, "--version") == 0)
                slot = &version;
            else if (strcmp(a, "--name") == 0)
                slot = &name;
            else if (strcmp(a, "--attribute") == 0)
                slot = &attribute;
            else
                return Usage(err, "unknown option", a);
            if (*slot)
                return Usage(err, "option given twice", a);
            // The next argument is taken as the value whatever it looks like: "--name --version"
            // sets the name to "--version".
            if (i + 1 >= argc)
                return Usage(err, "option needs a value", a);
            *slot = argv[++i];
            continue;
        }
        // Must come before the store below, as files[] has room for two.
        if (nfiles == 2)
            return Usage(err, "too many files", a);
        files[nfiles++] = a;
    }
    if (!version)
        return Usage(err, "--version is required", nullptr);
    if (!name)
        return Usage(err, "--name is required", nullptr);
    if (nfiles != 2)
        return Usage(err, "pack needs RAW and OUT", nullptr);

    // Zeroed, so the attribute is 0 when --attribute is absent.
    PackInput in = {};
    if (!ParseVersionText(version, in.version)) {
        fprintf(err, "imgtool: bad version \"%s\": expected three numbers 0-255 as A.B.C\n", version);
        return 1;
    }
    size_t nameLength = strlen(name);
    if (nameLength >= IMG_NAME_FIELD) {
        fprintf(err, "imgtool: name is %zu characters long; at most %d fit\n", nameLength,
                IMG_NAME_FIELD - 1);
        return 1;
    }
    if (nameLength == 0) {
        fprintf(err, "imgtool: name is empty\n");
        return 1;
    }
    if (attribute && !ParseAttribute(attribute, &in.attribute)) {
        fprintf(err, "imgtool: bad attribute \"%s\": expected 0-255 or 0x00-0xFF\n", attribute);
        return 1;
    }
    in.name = name;
    // Has to precede the write. An OUT that does not exist yet counts as different, so a first run
    // passes.
    if (SameFile(files[0], files[1])) {
        fprintf(err, "imgtool: %s and %s are the same file; OUT must not be RAW, which packing would overwrite\n",
                files[0], files[1]);
        return 1;
    }

    size_t got = 0;
    int more = 0;
    // Asks for one byte beyond the limit of 65024 - 84 = 64940, so that a count of 64941 alone
    // shows the file is too large and `more` can be ignored.
    if (ReadUpTo(files[0], InBuf, IMG_MAX_RAW + 1, &got, &more, err) != READ_OK)
        return 1;
    if (got > IMG_MAX_RAW) {
        fprintf(err, "imgtool: %s is too large: at most %d bytes fit in %d blocks\n", files[0],
                IMG_MAX_RAW, IMG_MAX_BLOCKS);
        return 1;
    }
    if (got == 0) {
        fprintf(err, "imgtool: %s is empty\n", files[0]);
        return 1;
    }
    in.raw = InBuf;
    in.rawLength = got;
    size_t n = PackImage(&in, OutBuf);
    if (n == 0 || !WriteImage(files[1], OutBuf, n, err))
        return 1;
    // n includes the two CRC bytes. 1000 bytes of firmware make 1084 with the header, padded to
    // 1536, so n is 1538 and (n - 2) / 512 gives 3 blocks. The CRC is stored low byte first, hence
    // the last byte is printed first.
    fprintf(out, "%s: %u.%u.%u \"%s\", %zu bytes of firmware, %zu block%s, CRC 0x%02X%02X\n", files[1],
            in.version[0], in.version[1], in.version[2], name, got, (n - 2) / IMG_BLOCK,
            n - 2 == IMG_BLOCK ? "" : "s", OutBuf[n - 1], OutBuf[n - 2]);
    return 0;
}

// The name as printed: control characters escaped, so that an image cannot
// move the terminal's cursor or hide part of the report.
void PrintName(FILE *out, const char *name)
{
    // Read as unsigned, or bytes from 0x80 up could compare as negative and be escaped as control
    // characters. Escaping the quote and the backslash too keeps the printed name unambiguous.
    for (const unsigned char *p = (const unsigned char *)name; *p; p++) {
        if (*p < 0x20 || *p == 0x7F || *p == '\\' || *p == '"')
            fprintf(out, "\\x%02X", *p);
        else
            fputc(*p, out);
    }
}

int Inspect(int argc, char **argv, FILE *out, FILE *err)
{
    if (argc != 1)
        return Usage(err, "inspect needs one IMAGE", nullptr);
    const char *path = argv[0];
    size_t size = 0;
    int more = 0;
    switch (ReadUpTo(path, InBuf, sizeof InBuf, &size, &more, err)) {
    case READ_OK:
        break;
    case READ_FAILED: // where the loader, too, fails a read
        fprintf(out, "Firmware file error (1): a read failed\n");
        return 1;
    // ReadUpTo has already given the reason on err.
    default:
        return 1;
    }
    return InspectImage(path, InBuf, size, more, out);
}

} // namespace

int InspectImage(const char *path, const uint8_t *file, size_t size, int more, FILE *out)
{
    ImageCheck c;
    CheckImage(file, size, more, &c);

    fprintf(out, "file:      %s, %s%zu bytes\n", path, more ? "more than " : "", size);
    // A file too short for a header skips these fields but still gets its verdict below.
    if (c.haveHeader) {
        fprintf(out, "version:   %u.%u.%u\n", c.version[0], c.version[1], c.version[2]);
        fputs("name:      \"", out);
        PrintName(out, c.name);
        fputs(c.nameTerminated ? "\"\n" : "\" (not terminated within its 76 bytes)\n", out);
        fprintf(out, "attribute: %u (0x%02X)\n", c.attribute, c.attribute);
        if (c.length % IMG_BLOCK == 0)
            fprintf(out, "length:    %u bytes, %u block%s\n", c.length, c.length / IMG_BLOCK,
                    c.length == IMG_BLOCK ? "" : "s");
        else
            fprintf(out, "length:    %u bytes, not whole blocks\n", c.length);
        if (c.reserved)
            fprintf(out, "bytes 82-83: 0x%04X (not read by the loader)\n", c.reserved);
    }
    if (c.haveCrc)
        fprintf(out, "CRC:       stored 0x%04X, computed 0x%04X\n", c.storedCrc, c.computedCrc);
    // The verdict comes last, so a refused image still shows whatever could be decoded.
    if (c.error == 0) {
        fputs("CRC good\n", out);
        return 0;
    }
    fprintf(out, "Firmware file error (%d): %s\n", c.error, c.reason);
    return 1;
}

int ImgtoolMain(int argc, char **argv, FILE *out, FILE *err)
{
    if (argc < 2)
        return Usage(err, nullptr, nullptr);
    if (strcmp(argv[1], "pack") == 0)
        return Pack(argc - 2, argv + 2, out, err);
    if (strcmp(argv[1], "inspect") == 0)
        return Inspect(argc - 2, argv + 2, out, err);
    // Help that was asked for is a success and goes to out, unlike the same text after a mistake.
    if (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0) {
        fputs(kUsage, out);
        return 0;
    }
    return Usage(err, "unknown command", argv[1]);
}

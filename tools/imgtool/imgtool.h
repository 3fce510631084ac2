// imgtool: packs a raw firmware binary into an image file the loader accepts,
// and inspects an image the way the loader validates it.
//
// Image file: the image (an 84-byte header, then the firmware, padded with
// 0xFF to whole 512-byte blocks, at most 127 of them) followed by the
// CRC-16/MCRF4XX of the image, low byte first. Header bytes:
//   0-2   version numbers          79     attribute byte
//   3-78  name, zero-terminated    80-81  image length L, little-endian
//                                  82-83  zero (the loader does not read them)
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

enum {
    IMG_HEADER_SIZE = 84,
    IMG_NAME_FIELD = 76, // so a name has at most 75 characters
    IMG_BLOCK = 512,
    IMG_MAX_BLOCKS = 127, // L is 16 bits
    IMG_MAX_IMAGE = IMG_MAX_BLOCKS * IMG_BLOCK,
    IMG_MAX_RAW = IMG_MAX_IMAGE - IMG_HEADER_SIZE,
    IMG_MAX_FILE = IMG_MAX_IMAGE + 2,
};

// CRC-16/MCRF4XX: reflected 0x1021 (0x8408), start with 0xFFFF, no final xor.
uint16_t ImgCrc16(uint16_t crc, const uint8_t *data, size_t n);

// "A.B.C", three decimal numbers 0-255; 1 on success.
int ParseVersionText(const char *text, uint8_t version[3]);

struct PackInput {
    uint8_t version[3];
    const char *name; // at most IMG_NAME_FIELD - 1 characters
    uint8_t attribute;
    const uint8_t *raw;
    size_t rawLength; // at most IMG_MAX_RAW
};
// Builds the whole file into out (IMG_MAX_FILE bytes). Returns its size, or 0
// when the name or the firmware does not fit.
size_t PackImage(const PackInput *in, uint8_t *out);

// What the loader would make of a file, decoded field by field.
struct ImageCheck {
    int error;         // 0 valid; else the loader's "Firmware file error (n)"
    char reason[128];  // why, when error != 0
    int haveHeader;    // the 84 header bytes were there
    uint8_t version[3];
    char name[IMG_NAME_FIELD + 1];
    int nameTerminated; // a zero byte ends the name within its field
    uint8_t attribute;
    uint16_t length;
    uint16_t reserved; // bytes 82-83
    uint16_t storedCrc, computedCrc;
    int haveCrc;
};
// file: the first `size` bytes of the file; `more` is nonzero when the file
// goes on beyond them (size is then only a lower bound).
void CheckImage(const uint8_t *file, size_t size, int more, ImageCheck *check);

// The inspect report of a file read into memory: its first `size` bytes, and
// `more` when it goes on beyond them; `path` is only shown. Returns the
// command's exit code: 0 when the loader would accept the image, else 1.
int InspectImage(const char *path, const uint8_t *file, size_t size, int more, FILE *out);

// The command line: "pack ..." or "inspect ...". 0 success, 1 failure (bad
// input, unreadable file, image the loader would refuse), 2 usage error.
int ImgtoolMain(int argc, char **argv, FILE *out, FILE *err);

// The host's file system (files_*.cpp). ReplaceFileWith moves `from` over
// `to`, replacing it; 1 on success. SameFile: 1 when both paths exist and
// name one file, by its identity on the disk, whatever the spelling (links,
// another case, "..").
int ReplaceFileWith(const char *from, const char *to);
int SameFile(const char *a, const char *b);

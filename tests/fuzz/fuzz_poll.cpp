// Device bytes through the whole receive path: the assembler, the message
// check, the handler of every state and the reports, with the timers driven
// by a fake clock and a link that can fail.
//
// Input: two set-up bytes, then segments of [count][pause][count bytes].
//   byte 0: bits 0-3 the state to start in (of the nine), bit 4 an upload,
//           bits 5-6 the link type, bit 7 writes fail from write number
//           (byte 1 & 7) on.
//   byte 1: bits 0-2 that write number, bits 3-4 the model index before the
//           run (-1..2), bit 5 the link read fails once the input is used
//           up, bit 6 failures raise INT_DISC, bit 7 the run starts as
//           StartUpdate leaves it rather than in the chosen state.
// A segment's bytes are readable at once; the next segment comes after
// `pause` * 10 ms. When a run ends and input is left, a new run starts.
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "core/clock.h"
#include "core/state.h"
#include "link/link.h"
#include "protocol/frame.h"
#include "protocol/image.h"
#include "protocol/machine.h"

namespace {

uint32_t ticks;
uint32_t FakeTick(void) { return ticks; }

const uint8_t *data;
size_t size, pos;
size_t segmentLeft;
int writes, failFrom = -1;
bool failReadAtEnd, disc;

void NextSegment(void)
{
    if (pos + 2 > size) {
        pos = size;
        return;
    }
    const size_t n = data[pos];
    ticks += 10u * data[pos + 1] + 1;
    pos += 2;
    segmentLeft = n < size - pos ? n : size - pos;
}

bool Exhausted(void) { return segmentLeft == 0 && pos >= size; }

const uint16_t States[] = {UPD_GET_DEV_INFO, UPD_GET_DEV_STATE, UPD_GET_BOOT_INFO, UPD_GET_FIRM_INFO, UPD_BOOT,
                           UPD_WRITE, UPD_START, UPD_OK, UPD_ERR};

} // namespace

int WriteLink(int length, const void *)
{
    if (length == 0)
        return 0;
    if (failFrom >= 0 && writes++ >= failFrom) {
        if (disc)
            RaiseLinkEvent(INT_DISC);
        return -1;
    }
    return length;
}

int ReadLink(uint8_t *buffer)
{
    if (segmentLeft == 0) {
        if (Exhausted() && failReadAtEnd) {
            if (disc)
                RaiseLinkEvent(INT_DISC);
            return -1;
        }
        return 0;
    }
    *buffer = data[pos++];
    segmentLeft--;
    return 1;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    TickSource = FakeTick;
    // A three-block image to upload, kept open; every run starts it over.
    char path[64];
    snprintf(path, sizeof path, "/tmp/plinsor-fuzz-poll-%d.bin", (int)getpid());
    uint8_t image[3 * 512 + 2] = {1, 2, 3, 'f', 'w'};
    image[80] = 0x00;
    image[81] = 0x06;
    const uint16_t crc = Crc16Mcrf4xx(0xFFFF, image, 1536);
    image[1536] = (uint8_t)crc;
    image[1537] = (uint8_t)(crc >> 8);
    FILE *f = fopen(path, "wb");
    if (!f || fwrite(image, 1, sizeof image, f) != sizeof image)
        return 1;
    fclose(f);
    CopyText(FirmwarePath, sizeof FirmwarePath, path);
    if (OpenFirmware("") != 0)
        return 1;
    unlink(path); // stays readable through the open handle
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t n)
{
    if (n < 2)
        return 0;
    data = input;
    size = n;
    pos = 2;
    segmentLeft = 0;
    writes = 0;
    const uint8_t a = input[0], b = input[1];
    failFrom = (a & 0x80) ? (b & 7) : -1;
    failReadAtEnd = (b & 0x20) != 0;
    disc = (b & 0x40) != 0;
    OpenLinkType = (LinkType)((a >> 5) & 3);
    ModelIndex = (int16_t)(((b >> 3) & 3) - 1);
    UpdateState = UPD_GET_DEV_INFO;

    bool first = true;
    while (!Exhausted() || first) {
        PlatSeek(FirmwareFile, 0, PLAT_SEEK_SET);
        StartUpdate((a & 0x10) ? &ImageHeader : nullptr);
        if (first && !(b & 0x80)) {
            UpdateState = States[(a & 15) % 9];
            // A state past the header's first block has one in flight.
            if (UpdateState == UPD_WRITE)
                ReadImageBlock(TxBuffer + 3);
        }
        first = false;
        // Once the input is used up, the timers end the run: at most the
        // reply timeout, CMD_RESTART and its timeout, or the boot wait.
        int idle = 0;
        while (PollComm()) {
            if (segmentLeft == 0) {
                if (Exhausted()) {
                    ticks += 700;
                    if (++idle > 20)
                        __builtin_trap(); // a run that never ends
                } else {
                    NextSegment();
                }
            } else {
                ticks += 1;
            }
        }
        if (failReadAtEnd && Exhausted())
            break;
    }
    LinkEventHook = nullptr;
    return 0;
}

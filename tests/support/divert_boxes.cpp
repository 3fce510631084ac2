#include "tests/support/divert_boxes.h"

#include "core/seat.h"

static void NoResult(const char *, const char *) {}
static void NoClear(void) {}
static void NoProgress(int, unsigned, unsigned) {}
static void NoNotice(void) {}

static UserSeat diverted;
static const UserSeat *own; // the seat in use before the diversion

void DivertBoxes(int (*box)(const char *text, const char *caption, unsigned type))
{
    if (Seat == &diverted)
        Seat = own;
    if (!box)
        return;
    // Without a seat nothing is shown, as before.
    static const UserSeat none = {nullptr, NoResult, NoClear, NoProgress, NoNotice, nullptr};
    own = Seat;
    diverted = own ? *own : none;
    diverted.messageBox = box;
    diverted.showSuccess = nullptr; // an information box, which box takes too
    Seat = &diverted;
}

#include "core/seat.h"

const UserSeat *Seat;
int (*MessageBoxHook)(const char *text, const char *caption, unsigned type);

int SeatMessageBox(const char *text, const char *caption, unsigned type)
{
    if (MessageBoxHook)
        return MessageBoxHook(text, caption, type);
    return Seat ? Seat->messageBox(text, caption, type) : SEAT_IDOK;
}

void SeatSetFieldText(int id, const char *text)
{
    if (Seat)
        Seat->setFieldText(id, text);
}

void SeatSetProgress(int position)
{
    if (Seat)
        Seat->setProgress(position);
}

void SeatCloseSearchNotice(void)
{
    if (Seat)
        Seat->closeSearchNotice();
}

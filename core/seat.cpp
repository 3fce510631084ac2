#include "core/seat.h"

const UserSeat *Seat;

int SeatMessageBox(const char *text, const char *caption, unsigned type)
{
    return Seat ? Seat->messageBox(text, caption, type) : SEAT_IDOK;
}

void SeatShowResult(const char *label, const char *value)
{
    if (Seat)
        Seat->showResult(label, value);
}

void ClearResults(void)
{
    if (Seat)
        Seat->clearResults();
}

void SeatSetProgress(int position, unsigned written, unsigned total)
{
    if (Seat)
        Seat->setProgress(position, written, total);
}

void SeatShowSuccess(const char *text)
{
    if (Seat && Seat->showSuccess)
        Seat->showSuccess(text);
    else
        SeatMessageBox(text, "Info", SEAT_MB_ICONINFORMATION);
}

void SeatCloseSearchNotice(void)
{
    if (Seat)
        Seat->closeSearchNotice();
}

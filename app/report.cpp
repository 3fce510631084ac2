// Where a report goes once it is in the log: "!..." an error box (emptying
// the result fields during a run), a result caption the field beside it, the
// exact success text the run's success mark, anything else an information
// box. One routing for every seat; the seat only carries it out.
#include "app/report.h"
#include "app/controls.h"
#include "core/log.h"
#include "core/state.h"
#include "core/seat.h"

#include <string.h>

enum { VALUE_SIZE = 128 }; // a routed value: at most 127 characters of the text

static const char SuccessText[] = "Firmware updated successfully.\n";

// At most 127 characters of src; white space (codes 1 to 32) dropped at both
// ends and each inner run made one blank. Bytes of 128 and up are ordinary.
static void FoldWhiteSpace(char *value, const char *src)
{
    size_t n = 0;
    int gap = 0;
    for (size_t i = 0; i < VALUE_SIZE - 1 && src[i]; i++) {
        unsigned char c = (unsigned char)src[i];
        if (c <= 32) {
            gap = n > 0;
            continue;
        }
        if (gap)
            value[n++] = ' ';
        gap = 0;
        value[n++] = (char)c;
    }
    value[n] = 0;
}

// A text beginning with a label's caption goes to the edit field that follows
// the label in the table. 1 when a field was filled.
static int RouteToField(const char *text)
{
    for (const ControlRow *row = ControlTable; row->id != 0; row++) {
        if (strcmp(row->className, "STATIC") != 0)
            continue;
        size_t captionLength = strlen(row->text);
        if (strncmp(text, row->text, captionLength) != 0)
            continue;
        const ControlRow *next = row + 1;
        if (next->id != 0 && strcmp(next->className, "EDIT") == 0) {
            char value[VALUE_SIZE];
            FoldWhiteSpace(value, text + captionLength);
            SeatSetFieldText(next->id, value);
            return 1;
        }
        if (next->id == 0)
            break;
        row = next; // the search goes on after the control the label names
    }
    return 0;
}

void RouteReport(const char *text)
{
    SeatCloseSearchNotice();
    if (text[0] == '!') {
        if (RunFlags & RUN_ACTIVE)
            ClearResults();
        SeatMessageBox(text + 1, "Error", SEAT_MB_OK | SEAT_MB_ICONERROR);
        return;
    }
    if (RouteToField(text))
        return;
    if (strcmp(text, SuccessText) == 0) {
        RunFlags |= RUN_SUCCEEDED; // the main loop shows its own box at the end of the run
        return;
    }
    SeatMessageBox(text, "Info", SEAT_MB_OK | SEAT_MB_ICONINFORMATION);
}

void UseSeat(const UserSeat *seat)
{
    Seat = seat;
    ReportRoute = RouteReport;
}

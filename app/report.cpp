// Where a report goes once it is in the log: "!..." an error box (emptying
// the results during a run), a text that begins with a label's caption a
// result, the exact success text the run's success mark, anything else an
// information box. One routing for every seat; the seat only carries it out.
#include "app/report.h"
#include "app/controls.h"
#include "core/log.h"
#include "core/state.h"
#include "core/seat.h"

#include <string.h>

enum { VALUE_SIZE = 128 }; // a routed value: at most 127 characters of the text

static const char SuccessText[] = "Firmware updated successfully.\n";
const char SuccessBoxText[] = "Firmware updated succesfully.";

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

// A text beginning with a label's caption is a result: the seat shows the
// value after the caption beside the label. 1 when it was one.
static int RouteResult(const char *text)
{
    const ControlRow *label = ResultLabel(text);
    if (!label)
        return 0;
    char value[VALUE_SIZE];
    FoldWhiteSpace(value, text + strlen(label->text));
    SeatShowResult(label->text, value);
    return 1;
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
    if (RouteResult(text))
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

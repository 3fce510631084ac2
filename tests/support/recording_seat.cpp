#include "tests/support/recording_seat.h"
#include "app/controls.h"
#include "core/state.h"

RecordedUi Recorded;
void *MainWindow;
void *SearchNotice;

static int RecordBox(const char *, const char *, unsigned)
{
    Recorded.boxes++;
    return SEAT_IDOK;
}

void RecordField(int id, const char *text)
{
    if (!MainWindow)
        return;
    for (auto &f : Recorded.fields)
        if (f.id == id || f.id == 0) {
            f.id = id;
            CopyText(f.text, sizeof f.text, text);
            return;
        }
}

static void RecordResult(const char *label, const char *value)
{
    if (const ControlRow *row = ResultLabel(label))
        RecordField(row[1].id, value);
}

static void RecordProgress(int position, unsigned, unsigned)
{
    if (MainWindow)
        Recorded.progress = position;
}

// As in the window: the fields a run fills emptied, the bar at 0.
static void RecordResultsCleared(void)
{
    for (int id : ResultFieldIds)
        RecordField(id, "");
    RecordProgress(0, 0, 0);
}

static void RecordNoticeClosed(void)
{
    if (SearchNotice) {
        SearchNotice = nullptr;
        Recorded.noticesClosed++;
    }
}

const UserSeat RecordingSeat = {
    RecordBox,            // messageBox
    RecordResult,         // showResult
    RecordResultsCleared, // clearResults
    RecordProgress,       // setProgress
    RecordNoticeClosed,   // closeSearchNotice
    nullptr,              // showSuccess: a box
};

const char *RecordedFieldText(int id)
{
    for (auto &f : Recorded.fields)
        if (f.id == id)
            return f.text;
    return "";
}

/*
 * Keeps what a window would show in the global Recorded. Results sit in a fixed array and are
 * found again by their label text, both when written and when read back. MainWindow and
 * SearchNotice are only tested for null here, and closing the notice clears its pointer, so a
 * second close is not counted.
 */
#include "tests/support/recording_seat.h"
#include "app/controls.h"
#include "core/state.h"

#include <string.h>

RecordedUi Recorded;
void *MainWindow;
void *SearchNotice;

static int RecordBox(const char *, const char *, unsigned)
{
    Recorded.boxes++;
    return SEAT_IDOK;
}

const char *FieldLabel(int id)
{
    // Looks one row ahead, since the label is the STATIC row directly before the field; stopping
    // at id 0 keeps row[1] inside the table.
    for (const ControlRow *row = ControlTable; row->id != 0; row++)
        if (row[1].id == id && strcmp(row->className, "STATIC") == 0)
            return row->text;
    return nullptr;
}

void RecordResult(const char *label, const char *value)
{
    if (!MainWindow || !label)
        return;
    // Slots fill from the front, and clearing a result empties its value but keeps its label. Once
    // all 16 are taken, a new label is dropped.
    for (auto &r : Recorded.results)
        if (strcmp(r.label, label) == 0 || r.label[0] == 0) {
            CopyText(r.label, sizeof r.label, label);
            CopyText(r.value, sizeof r.value, value);
            return;
        }
}

static void RecordProgress(int position, unsigned, unsigned)
{
    if (MainWindow)
        Recorded.progress = position;
}

// As in the window: the results a run fills taken away, the bar at 0.
static void RecordResultsCleared(void)
{
    for (int id : ResultFieldIds)
        RecordResult(FieldLabel(id), "");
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

const char *RecordedResult(const char *label)
{
    for (auto &r : Recorded.results)
        if (label && strcmp(r.label, label) == 0)
            return r.value;
    return "";
}

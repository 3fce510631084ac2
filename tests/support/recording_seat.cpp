#include "tests/support/recording_seat.h"
#include "app/controls.h"
#include "core/state.h"

RecordedUi Recorded;

static int RecordBox(const char *, const char *, unsigned)
{
    Recorded.boxes++;
    return SEAT_IDOK;
}

static void RecordField(int id, const char *text)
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

static void RecordProgress(int position)
{
    if (MainWindow)
        Recorded.progress = position;
}

static void RecordNoticeClosed(void)
{
    if (SearchNotice) {
        SearchNotice = nullptr;
        Recorded.noticesClosed++;
    }
}

const UserSeat RecordingSeat = {
    RecordBox,          // messageBox
    RecordField,        // setFieldText
    RecordProgress,     // setProgress
    RecordNoticeClosed, // closeSearchNotice
};

const char *RecordedFieldText(int id)
{
    for (auto &f : Recorded.fields)
        if (f.id == id)
            return f.text;
    return "";
}

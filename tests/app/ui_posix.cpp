// The recorded user side of the native platform: a field is the recording
// seat's result under the label that the table puts before it.
#include "support.h"
#include "core/state.h"
#include "platform/platform.h"
#include "tests/support/recording_seat.h"
#include "core/seat.h"
#include "tests/support/divert_boxes.h"

static char DummyWindow, DummyNotice; // any non-null handle will do

void UiOpen(void)
{
    Recorded = RecordedUi{};
    Boxes.clear();
    DivertBoxes(RecordBox);
    MainWindow = &DummyWindow;
    SearchNotice = nullptr;
}

void UiClose(void)
{
    MainWindow = nullptr;
    SearchNotice = nullptr;
    DivertBoxes(nullptr);
}

std::string UiField(int id) { return RecordedResult(FieldLabel(id)); }
void UiSetField(int id, const char *text) { RecordResult(FieldLabel(id), text); }
int UiProgress(void) { return Recorded.progress; }
void UiShowNotice(void) { SearchNotice = &DummyNotice; }
bool UiNoticeShown(void) { return SearchNotice != nullptr; }

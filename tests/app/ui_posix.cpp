// The recorded user side of the native platform.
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

std::string UiField(int id) { return RecordedFieldText(id); }
void UiSetField(int id, const char *text) { RecordField(id, text); }
int UiProgress(void) { return Recorded.progress; }
void UiShowNotice(void) { SearchNotice = &DummyNotice; }
bool UiNoticeShown(void) { return SearchNotice != nullptr; }

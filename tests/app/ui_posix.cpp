// The recorded user side of the native platform.
#include "support.h"
#include "app/state.h"
#include "platform/platform.h"
#include "platform/posix_ui.h"

static int RecordBox(const char *text, const char *caption, unsigned type)
{
    Boxes.push_back({text, caption, type});
    return PLAT_IDOK;
}

static char DummyWindow, DummyNotice; // any non-null handle will do

void UiOpen(void)
{
    PosixUiState = PosixUi{};
    Boxes.clear();
    MessageBoxHook = RecordBox;
    MainWindow = &DummyWindow;
    SearchNotice = nullptr;
}

void UiClose(void)
{
    MainWindow = nullptr;
    SearchNotice = nullptr;
    MessageBoxHook = nullptr;
}

std::string UiField(int id) { return PosixFieldText(id); }
void UiSetField(int id, const char *text) { PlatSetFieldText(id, text); }
int UiProgress(void) { return PosixUiState.progress; }
void UiShowNotice(void) { SearchNotice = &DummyNotice; }
bool UiNoticeShown(void) { return SearchNotice != nullptr; }

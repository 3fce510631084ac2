// Helpers for the shell tests: the environment, the current directory, and
// a view of what the user was shown (recorded natively, real controls under
// Wine).
#pragma once
#include <string>
#include <vector>

#include "tests/support/box.h"
#include "tests/support/files.h"
#if defined(_WIN32)
#include "app/window/window.h" // MainWindow, SearchNotice
#else
#include "tests/support/recording_seat.h" // their stand-ins
#endif

void SetEnv(const char *name, const char *value); // null unsets
std::string GetEnv(const char *name);             // "" when unset

// Keeps the current directory for the test and restores it afterwards.
struct CurrentDir {
    explicit CurrentDir(const std::string &path);
    ~CurrentDir();
    std::string saved;
};

// A main window holding every control of the table, MainWindow set, the
// boxes diverted into Boxes (emptied first).
void UiOpen(void);
void UiClose(void);
std::string UiField(int id);
void UiSetField(int id, const char *text);
int UiProgress(void);
void UiShowNotice(void);   // a search notice is shown (SearchNotice set)
bool UiNoticeShown(void);  // SearchNotice set and, where real, the window still there
